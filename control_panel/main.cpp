#include "panel.h"

int main(int argc, char** argv) {
    control_panel::run(argc, argv);
}
