// The main of a benchmark of the main window's widgets: a QApplication on the offscreen platform
// with the window's own scaling (Qt's kept off), then the benchmarks the command line selects.
#pragma once

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <string>

#include <QApplication>

#include "ui/look.h"

namespace tir::bench {

inline int run_window_benchmarks(int argc, char** argv, std::string program) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ui_prepare_qt_scaling();
  int qt_argc = 1;
  char* qt_argv[] = {program.data(), nullptr};
  QApplication app(qt_argc, qt_argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace tir::bench
