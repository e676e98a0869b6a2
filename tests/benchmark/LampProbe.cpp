// A plugin that the benchmark has the toolkit load into the window's process through the
// environment (QT_PLUGIN_PATH with QT_QPA_GENERIC_PLUGINS=lampprobe): each time a lamp is
// painted with a text it was not painted with before, it writes the time, the lamp and its text
// to standard error, one line each: "lamp MICROSECONDS CTSlamp ● CTS", the clock the shell's
// EPOCHREALTIME reads.
#include <QCoreApplication>
#include <QEvent>
#include <QGenericPlugin>
#include <QHash>
#include <QLabel>

#include <chrono>
#include <cstdio>

namespace {

class LampPaints : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->objectName().endsWith("lamp")) {
            const QString text = static_cast<QLabel*>(watched)->text();
            if (QString& painted = painted_[watched]; painted != text) {
                painted = text;
                const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::system_clock::now().time_since_epoch());
                std::fprintf(stderr, "lamp %lld %s %s\n", static_cast<long long>(now.count()),
                             qPrintable(watched->objectName()), qPrintable(text));
                std::fflush(stderr);
            }
        }
        return false;
    }

  private:
    QHash<QObject*, QString> painted_;
};

} // namespace

class LampProbe : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "LampProbe.json")

  public:
    QObject* create(const QString&, const QString&) override {
        QCoreApplication::instance()->installEventFilter(
            new LampPaints(QCoreApplication::instance()));
        return nullptr;
    }
};

#include "LampProbe.moc"
