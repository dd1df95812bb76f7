// The program merowin.
#include "program/ProgramBody.h"

int main(int argc, char **argv) {
  return RunMerowin(argc, argv);
}
