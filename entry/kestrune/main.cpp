// kestrune: the application bundle's executable.
#include "kestrune/launcher.h"

int main()
{
    return kestrune::launch(kestrune::writeToSystemLog);
}
