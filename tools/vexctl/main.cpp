// vexctl: drives libvex.so the way an installer does, and looks after what
// it leaves behind (the PCD, the installed payloads, the tags), for
// engineers working by hand and for their scripts.
#include <exception>
#include <iostream>

#include "cli.h"
#include "commands.h"

int main(int argc, char** argv) {
    try {
        return vexctl::RunCommandLine(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "vexctl: unexpected error: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "vexctl: unexpected error" << std::endl;
    }
    return vexctl::kExitUsage;
}
