// varnotte: the command-line host of the Varnotte module.
#include "commands.h"

int main(int argc, char** argv) {
    return varnotte::RunVarnotte(std::vector<std::string>(argv + 1, argv + argc));
}
