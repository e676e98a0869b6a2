#pragma once

#include <QByteArray>
#include <QTemporaryDir>
#include <QtGlobal>

// A settings folder of a test's own while it lasts, XDG_CONFIG_HOME put back as it was after.
class ConfigHome {
  public:
    ConfigHome()
        : before_(qgetenv("XDG_CONFIG_HOME")), had_(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) {
        qputenv("XDG_CONFIG_HOME", folder_.path().toLocal8Bit());
    }
    ~ConfigHome() {
        if (had_) {
            qputenv("XDG_CONFIG_HOME", before_);
        } else {
            qunsetenv("XDG_CONFIG_HOME");
        }
    }
    ConfigHome(const ConfigHome&) = delete;
    ConfigHome& operator=(const ConfigHome&) = delete;

    QString filePath(const QString& name) const { return folder_.filePath(name); }

  private:
    QTemporaryDir folder_;
    QByteArray before_;
    bool had_;
};
