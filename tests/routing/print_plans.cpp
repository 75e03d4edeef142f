// Prints the plan listing (PlanListing.h) for the tests folder named on the
// command line: what make-plans.sh writes to plans.txt.
#include <cstdio>
#include <string>

#include "PlanListing.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: print_plans TESTS_DIR\n");
    return 2;
  }
  const std::string listing = greytest::PlanListing(argv[1]);
  return std::fwrite(listing.data(), 1, listing.size(), stdout) == listing.size() ? 0 : 1;
}
