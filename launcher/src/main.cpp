#include "launcher/src/core/launcher_main.h"

int main(int argc, char** argv) {
  norva::launcher::Arguments args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return norva::launcher::launcher_main(args);
}
