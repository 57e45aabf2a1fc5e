/*
 * Hands the arguments to the shared entry point and returns its result.
 */
#include "platform/platform.h"

int main(int argc, char** argv) {
    return TarnwickMain(argc, argv);
}
