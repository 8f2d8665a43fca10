// Small talk for townspeople who say nothing useful, and one repeat line for two speakers.
#include <algorithm>
#include <array>

#include "vl_rando/hints.hpp"
#include "vl_rando/text.hpp"

namespace vl_rando::hints {

namespace {

// There are more texts than the 22 candidate messages, so the list is long enough to give each a
// different one. A new text must fit four lines of 11 characters after wrapping, and the array
// size here and in `place_community_text` must grow with it.
constexpr std::array<std::string_view, 32> kTexts = {
    "THE BREAD HERE IS STALE AGAIN.",
    "I SAW A BOT JUMP TWICE. NOBODY CARES.",
    "KEEP YOUR SHIELD UP AND HOPES HIGH.",
    "THE WISE MAN NEVER PAYS FOR HIS TEA.",
    "PLEASE DO NOT FEED THE MOBLINS.",
    "A FAIRY STOLE MY LUNCH. RUDE.",
    "WALKING ALL DAY IS GOOD FOR THE KNEES.",
    "SOME DOORS ARE SHY. TRY AGAIN LATER.",
    "CANDLES ARE CHEAP. DARKNESS IS FREE.",
    "I COUNT THE BRICKS. THERE ARE MANY.",
    "THE RIVER IS COLD. I CHECKED.",
    "HAVE YOU TRIED LOOKING DOWN?",
    "HEROES NEVER LISTEN TO MY STORIES.",
    "I SELL NOTHING. BUSINESS IS SLOW.",
    "PALACES ARE FULL OF RUDE STATUES.",
    "A RED JAR A DAY KEEPS THE HEALER AWAY.",
    "I THINK A CLOUD IS FOLLOWING ME.",
    "WHY DOES EVERYONE WALK BACK AND FORTH?",
    "MY FEET HURT. I WALK HERE ALL DAY.",
    "LEARN EVERY SPELL. YOU NEVER KNOW.",
    "DO NOT TRUST THE QUIET BRICKS.",
    "THE ROAD EAST IS LONG AND LONELY.",
    "IF YOU MEET A SLIME, BE POLITE.",
    "IS IT LUNCH TIME YET?",
    "I TRADED MY SWORD FOR A SANDWICH.",
    "BEWARE OF SPIDERS THAT FALL FROM ABOVE.",
    "MY COUSIN SWEEPS THE GREAT PALACE.",
    "THE BIRDS HERE SING OFF KEY.",
    "SAVE OFTEN. TRUST ME.",
    "I LOST A BET TO A BUBBLE.",
    "NEVER ARGUE WITH AN IRON KNUCKLE.",
    "ONE DAY I WILL VISIT THE EAST.",
};

constexpr std::string_view kRepeats[] = {"YOU ALREADY KNOW THIS. GO PRACTICE.", "AGAIN? I HAVE NOTHING NEW FOR YOU.",
                                         "THAT IS ALL I KNOW. GOOD LUCK."};

// None of these is 16 or 71, so this list and `kRepeatMessages` never claim the same message.
constexpr uint16_t kCandidates[] = {4, 5, 6, 7, 8, 9, 10, 17, 19, 27, 39, 40, 56, 57, 58, 59, 60, 61, 72, 75, 88, 89};
constexpr uint16_t kRepeatMessages[] = {16, 71};

}  // namespace

// Shuffles texts and free messages, then writes the resulting pairs into the text table one at a
// time, measuring the packed block after each.
Result<void> place_community_text(Ctx& ctx, std::span<const uint16_t> used) {
  // Its own generator: the cosmetic group must not move any other draw of the run.
  rng::Rng rng = ctx.rng.derive("community text");
  // A copy, since the shuffle works in place and the table is constant.
  std::array<std::string_view, 32> texts = kTexts;
  rng.shuffle(texts);
  std::vector<uint16_t> candidates;
  // A message that already carries a hint drops out before the shuffle, so small talk cannot
  // overwrite it.
  for (uint16_t m : kCandidates)
    if (std::ranges::find(used, m) == used.end()) candidates.push_back(m);
  rng.shuffle(candidates);
  // Drawn once, after both shuffles, so both speakers share the line. Reordering the three draws
  // would change the texts a given seed produces.
  const std::string_view repeat = kRepeats[rng.index(std::size(kRepeats))];

  for (const TextPair& pair : community_pairs(candidates, texts, kRepeatMessages, repeat)) {
    const auto wrapped = text::wrap(pair.text, text::kBoxLines);
    // A text that cannot be wrapped into the box is skipped; its message keeps what it had.
    if (!wrapped) continue;
    auto table = text::table(ctx);
    if (!table) return std::unexpected(std::move(table.error()));
    text::TextTable& t = **table;
    // Copied before `set` replaces it, as the old message is needed for the way back.
    const text::Message kept = t.messages[pair.slot];
    if (auto s = t.set(pair.slot, *wrapped); !s) return s;
    // Only the packed size tells whether a text fits. The loop goes on after a restore, because a
    // later, shorter text may still find room.
    if (t.pack().block.size() > text::kBlockSize) {
      if (auto s = t.set_bytes(pair.slot, kept); !s) return s;
    }
  }
  return {};
}

}  // namespace vl_rando::hints
