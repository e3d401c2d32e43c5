/*
 * Hands the command line to ovp::patcher::run through ovp::run_program and returns its status.
 */
#include "common/platform.h"
#include "programs/ovppatch/patcher.h"

int main(int argc, char** argv) { return ovp::run_program(argc, argv, ovp::patcher::run); }
