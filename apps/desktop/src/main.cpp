#include "app/entry.h"

int main(int argc, char** argv) { return tir::process_entry(argc, argv); }
