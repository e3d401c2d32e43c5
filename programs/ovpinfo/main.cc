/*
 * Runs OVPINFO through the shared program wrapper and returns its exit status.
 */
#include "common/platform.h"
#include "programs/ovpinfo/info.h"

int main(int argc, char** argv) { return ovp::run_program(argc, argv, ovp::info::run); }
