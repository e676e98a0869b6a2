#include "KernelPrivileges.h"
#include "PortAccess.h"
#include "PortStartup.h"
#include "Tavrel.h"

#include "RS232Tavrel.xpm"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int, char* argv[]) {
    // Port access first, then every privilege dropped: no toolkit code ever runs with one.
    std::unique_ptr<PortAccess> ports;
    try {
        KernelPrivileges kernel;
        ports = ObtainPortAccess(kernel);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "RS232Tavrel cannot start safely: %s.\n", error.what());
        return EXIT_FAILURE;
    }
    UsePorts(*ports);

    // The program takes no command line, so the toolkit is given none to parse.
    int toolkitArgc = 1;
    PrepareScaling();
    QApplication application(toolkitArgc, argv);
    application.setWindowIcon(QPixmap::fromImage(QImage(RS232Tavrel_xpm)));

    TCOMTavrelForm COMTavrelForm;
    COMTavrelForm.show();
    return application.exec();
}
