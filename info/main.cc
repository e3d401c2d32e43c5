/*
 * Hands `info::run` to `run_program`, whose result becomes the exit status.
 */
#include "common/platform.h"
#include "info/info.h"

int main(int argc, char** argv) { return ovp::run_program(argc, argv, ovp::info::run); }
