#include "run.h"
#include "zorva/base/fs.h"
#include "zorva/store/bundle.h"

int main(int argc, char** argv) {
  // Before anything opens a descriptor: 0 to 2 are taken, and the rest noted as handed.
  zorva::fs::take_descriptors_at_start();
  // The program ends right after its last commit: the copies that commits replaced are
  // removed while it prints and frees what it holds.
  zorva::store::bundle::remove_replaced_in_background(true);
  const int status = zorva::cli::entry(argc, argv);
  zorva::store::bundle::wait_for_removals();
  return status;
}
