/*
 * Builds the constant decoder table from Decoders.def, answers lookups by scanning it from the
 * start, and appends decoders to a plan.
 */
#include "Route.h"

namespace {

const DecoderRow kDecoders[] = {
#define GREY_DECODER(id, number, name, module, need, deferred) {DecoderId::id, name, module, need, deferred},
#include "Decoders.def"
#undef GREY_DECODER
};
constexpr std::size_t kRows = sizeof kDecoders / sizeof kDecoders[0];

}  // namespace

std::size_t DecoderCount() { return kRows; }

// An index past the end gives the first row, so a loop must stop at DecoderCount().
const DecoderRow& DecoderAt(std::size_t index) { return kDecoders[index < kRows ? index : 0]; }

const char* DecoderName(DecoderId id) {
  for (const DecoderRow& d : kDecoders)
    if (d.id == id) return d.name;
  return "unknown";
}

bool KnownDecoderId(unsigned id) {
  for (const DecoderRow& d : kDecoders)
    if (static_cast<unsigned>(d.id) == id) return true;
  return false;
}

unsigned DecoderMemoryNeed(DecoderId id) {
  for (const DecoderRow& d : kDecoders)
    if (d.id == id) return d.memoryNeed;
  return 0;
}

unsigned MostDecoderMemoryNeed() {
  unsigned most = 0;
  for (const DecoderRow& d : kDecoders)
    if (d.memoryNeed > most) most = d.memoryNeed;
  return most;
}

// The first place a decoder gets is kept: adding A, B, then A again leaves A, B. A fifth decoder
// is dropped without a sign to the caller.
void AddToPlan(DecoderPlan& plan, DecoderId id) {
  if (static_cast<unsigned>(id) == 0) return;
  for (std::size_t i = 0; i < plan.count; ++i)
    if (plan.order[i] == id) return;
  if (plan.count < DecoderPlan::kMostDecoders) plan.order[plan.count++] = id;
}
