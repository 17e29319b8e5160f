/*
 * Hands the command line to RunProgram and returns its result as the exit status.
 */
#include "app/Vemra32Main.h"

int main(int argc, char** argv) {
    return RunProgram(argc, argv);
}
