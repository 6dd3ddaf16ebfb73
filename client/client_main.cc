// lumotx: the measuring client.
#include <cstdio>

#include "client/client_run.h"
#include "common/console.h"

int main(int argc, char** argv) {
  lumo::setup_standard_output();
  return lumo::run_client(argc, argv, stdout, stderr);
}
