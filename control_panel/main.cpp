/*
 * Calls enter_users_folder first, then hands the whole program to run.
 */
#include "panel.h"
#include "starter.h"

int main(int argc, char** argv) {
    control_panel::enter_users_folder();
    // run is noreturn and ends the process itself, so main returns nothing.
    control_panel::run(argc, argv);
}
