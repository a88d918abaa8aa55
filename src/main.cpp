/*
 * Passes the command line on and returns run's exit status.
 */
#include "app.h"

int main(int argc, char **argv) { return norvane::run(argc, argv); }
