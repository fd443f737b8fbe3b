/*
 * Sets the web process collector, then runs the start-up, which never returns.
 */
#include "app/run.hpp"
#include "shell/web_process_collector.hpp"

int main(int argc, char** argv) {
  sluice::shell::set_web_process_collector();
  sluice::run(argc, argv);
}
