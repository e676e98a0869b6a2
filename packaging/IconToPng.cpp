// Build tool: the program's icon, drawn as XPM, written as the PNG that icon themes want.
#include "RS232Tavrel.xpm"

#include <QImage>

int main(int argc, char* argv[]) {
    return argc == 2 && QImage(RS232Tavrel_xpm).save(argv[1], "PNG") ? 0 : 1;
}
