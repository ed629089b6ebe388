/*
 * Hands the arguments to the launcher and returns its exit status.
 */
#include "NerioAdminLauncherApp.h"

int main(int argc, char** argv) {
    return nerio::NerioAdminLauncherApp::main(argc, argv);
}
