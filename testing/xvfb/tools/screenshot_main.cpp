// helmora-screenshot: the whole screen of the X display DISPLAY as a PNG file,
// and where its pointer is, for the demo.
//
//   helmora-screenshot OUTPUT.png
//
// Prints "<width>x<height>, pointer at <x>,<y>"; exits with 1 when the display
// cannot be reached or the file cannot be written.
#include <cstdlib>
#include <iostream>
#include <string>

#include "xvfb/picture_file.h"
#include "xvfb/x_client.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: helmora-screenshot OUTPUT.png\n";
        return 2;
    }
    const char* name = std::getenv("DISPLAY");
    try {
        fixtures::XClient client(name ? name : "");
        const auto [width, height] = client.screenSize();
        const auto pixels = client.read(0, 0, width, height);
        if (!fixtures::writeBgraPng(argv[1], pixels, width, height)) {
            std::cerr << "cannot write " << argv[1] << "\n";
            return 1;
        }
        const auto [x, y] = client.pointerPosition();
        std::cout << width << "x" << height << ", pointer at " << x << "," << y << "\n";
    } catch (std::exception const& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
