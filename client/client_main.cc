// lumotx: the measuring client.
#include <cstdio>

#include "client/client_run.h"
#include "common/console.h"
#include "common/descriptors.h"

int main(int argc, char** argv) {
  // Both setup calls come first because run_client is handed stdout and stderr to write to.
  lumo::open_missing_standard_descriptors();
  lumo::setup_standard_output();
  return lumo::run_client(argc, argv, stdout, stderr);
}
