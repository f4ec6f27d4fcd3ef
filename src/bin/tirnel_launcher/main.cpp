// tirnel_launcher: the player's launcher window.

#include "shell/launcher_run.hpp"

int main(int argc, char** argv) {
    return tirnel::shell::run(argc, argv);
}
