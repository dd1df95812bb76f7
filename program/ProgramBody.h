#pragma once
// The program's entry routine: visual style, the maintenance switches, the
// main data module and its start-up steps, then the main window and the
// message loop.
//
// Exit codes: 0 normal end (also after a switch or a refused start), 1 when
// an exception escaped the start-up (it is logged and shown).
int RunMerowin(int &argc, char **argv);

#include <functional>

// Runs the start-up and the program; an exception escaping it is logged,
// written to the error channel and shown, and gives the exit code 1.
int GuardStartup(const std::function<int()> &body);
