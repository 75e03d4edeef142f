// Every decoder plan the routing makes for the test files, as lines of text:
// the committed plans.txt holds them as they were when it was made, so that a
// change to the routing that moves any file's plan shows as a changed line.
#pragma once

#include <string>

namespace greytest {

// The listing: the decoder rows, the words of the kinds no decoder reads,
// each format's name and the decoders the helper loads for it, the variant
// rows, then one line a file (the committed picture files under `testsDir`,
// the routed variants the tests write, and a few edge cases).
std::string PlanListing(const std::string& testsDir);

}  // namespace greytest
