#include "linecontrol/PortAccess.h"
#include "linecontrol/Privileges.h"
#include "routes/keeper/SocketKeeper.h"
#include "routes/registers/BrokerLaunch.h"
#include "window/MachinePortWatch.h"
#include "window/Tavrel.h"

#include "window/RS232Tavrel.xpm"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int, char* argv[]) {
    // The line broker first, while this process may still start it with its capability; then
    // every privilege dropped, so that no toolkit code, nor any plugin it loads from the
    // environment, ever runs with one. The window's only way to a port is the broker.
    std::unique_ptr<PortAccess> ports = StartBroker(BrokerPath());
    try {
        DropPrivileges();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "RS232Tavrel cannot start safely: %s.\n", error.what());
        return EXIT_FAILURE;
    }
    UsePorts(*ports);
    MachinePortWatch serialPorts;

    // The program takes no command line, so the toolkit is given none to parse.
    int toolkitArgc = 1;
    PrepareScaling();
    QApplication application(toolkitArgc, argv);
    application.setWindowIcon(QPixmap::fromImage(QImage(RS232Tavrel_xpm)));
    // So that the desktop matches the window to its menu entry.
    QGuiApplication::setDesktopFileName(RS232TAVREL_APP_ID);

    // Started at the first click that needs it, never before the window shows.
    SocketKeeper keeper(KeeperPath(), [](const std::string& sentence) {
        std::fprintf(stderr, "%s\n", sentence.c_str());
    });
    TCOMTavrelForm COMTavrelForm(serialPorts, KernelTty(), &keeper);
    COMTavrelForm.show();
    return application.exec();
}
