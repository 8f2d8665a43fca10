// An invented game body for randomizer tests: the tables the randomizer reads, laid out where the
// game keeps them, with an open default layout whose world can be finished. Nothing comes from
// the game.
//
// A `Layout` holds the knobs; `build` runs one planter per area over a blank cartridge. To cover
// a new area, add its data to `Layout` (filled in by `default_layout`), a `plant_*` function and
// its line in `build`.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vl_testkit/cart.hpp"

namespace vl_testkit::rando_rom {

inline constexpr size_t kRows = 75, kCols = 64, kSlots = 63, kScenes = 63;
inline constexpr uint8_t kWest = 0, kDm = 1, kEast = 2, kMaze = 3;
// Rows each continent's map stream holds (the grid below them is never encoded).
inline constexpr std::array<size_t, 4> kStreamRows = {75, 60, 75, 60};

namespace terrain {
inline constexpr uint8_t Town = 0, Cave = 1, Palace = 2, Bridge = 3, Desert = 4, Grass = 5, Forest = 6,
                         Mountain = 11, Water = 12, WalkableWater = 13, Rock = 14, RiverDevil = 15;
}

// A location-table slot: its four bytes.
struct Slot {
  uint8_t y = 0;  // map row + 30; below 30 keeps the slot off the map
  uint8_t x = 0;  // bits 0-5 column, bits 6-7 how many slots back the other cave end lies
  uint8_t map = 0;
  uint8_t world = 0;
};

struct Continent {
  std::vector<uint8_t> grid = std::vector<uint8_t>(kRows * kCols, terrain::Grass);  // (col, row) at col + 64 row
  std::array<Slot, kSlots> slots{};
  std::vector<uint8_t> after_map;  // bytes planted right after the map stream
};

// An item byte of the overworld item table, at its offset in the iNES file.
struct OverworldItem {
  uint8_t cont = 0, slot = 0;
  uint32_t file_offset = 0;
  uint8_t byte = 0xFF;
};

// East Realm's reveal bytes: revealed tile, slot and row byte ($DF64/$DF66/$DF68 for the palace
// the flute shows, $DF65/$DF67/$DF69 for the town the hammer shows).
struct Reveal {
  uint8_t tile = 0, slot = 0, row_byte = 0;
};

// The bytes the overworld writer and the encounter changes read or guard (bank 0 unless noted).
struct OverworldTables {
  std::array<uint8_t, 6> encounter_timers = {0x08, 0x10, 0x20, 0x3F, 0x80, 0xC1};  // $8240
  std::array<uint8_t, 3> spawn_routine = {0xAD, 0x06, 0x07};                      // $8284: lda $0706
  std::array<uint8_t, 6> timer_load = {0xB9, 0x3F, 0x82, 0x8D, 0x16, 0x05};       // $82B4
  std::array<std::array<uint8_t, 14>, 2> scenes{};  // $8409 of banks 1 and 2
  std::array<uint8_t, 64> metatiles{};  // $87A3: four tile numbers per terrain code
  std::array<uint8_t, 16> palettes{};   // $87E3: low two bits the terrain's palette
  uint8_t row_pointer_op = 0xA9;        // $87F7, followed by $7C
  uint8_t great_palace_ldx = 0xA2;      // bank 2 $87A4, followed by $05
  std::array<uint8_t, 3> region_bytes = {0x43, 0x3C, 0x43};  // fixed $CB32
};

// The player's tables: the save template a new game starts from, the level tables and the
// experience rows (bank 0 unless noted), with the level check the cap patch guards. Damage taken
// and spell costs fall level by level; later rows hurt and cost more.
struct PlayerTables {
  // Bank 5 $BAE3-$BB02: levels, eight spells known, magic, hearts, eight items owned, techniques.
  std::array<uint8_t, 32> save_template = {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4};
  uint8_t lives = 3;                                             // fixed $C359
  std::array<uint8_t, 8> attack = {2, 3, 5, 7, 10, 13, 17, 22};  // fixed $E66D
  // Fixed $E2AF: 7 rows of doubled damage values.
  std::array<uint8_t, 56> life = [] {
    std::array<uint8_t, 56> t{};
    for (size_t r = 0; r < 7; ++r)
      for (size_t k = 0; k < 8; ++k) t[8 * r + k] = uint8_t(2 * (30 + 8 * r - 3 * k));
    return t;
  }();
  // $8D7B: 8 rows of doubled spell costs.
  std::array<uint8_t, 64> magic = [] {
    std::array<uint8_t, 64> t{};
    for (size_t r = 0; r < 8; ++r)
      for (size_t k = 0; k < 8; ++k) t[8 * r + k] = uint8_t(2 * (16 + 4 * r - k * (r + 1) / 2));
    return t;
  }();
  // Attack, magic, life: levels 2-8 and the 1-up; high bytes at $9659, low bytes at $9671.
  std::array<uint16_t, 24> experience = {170, 420, 760, 1230, 1980, 2870, 4410, 6530,  //
                                         90,  260, 540, 910,  1440, 2150, 3380, 6530,  //
                                         60,  190, 430, 770,  1260, 1890, 2760, 6530};
  std::array<uint8_t, 5> level_check = {0xBD, 0x77, 0x07, 0xC9, 0x08};  // $9F7A: lda $0777,x / cmp #8
};

// The fixed bank's drop tables with the guards of the drops patches.
struct DropTables {
  std::array<uint8_t, 16> tables = {0x90, 0x8A, 0x90, 0x8A, 0x91, 0x8A, 0x90, 0x8B,   // $E870: small
                                    0x91, 0x8B, 0x8C, 0x91, 0x8D, 0x8B, 0x92, 0x8C};  // $E878: large
  std::array<uint8_t, 2> frequency = {0xC9, 0x06};            // $E89F: cmp #kills
  std::array<uint8_t, 3> counter_load = {0xBD, 0x1B, 0x05};  // $E8AD: lda $051b,x
};

enum Group : uint8_t { GroupA = 0, GroupB = 1, GroupGp = 2 };  // palaces 1, 2, 5 / 3, 4, 6 / 7

// Palace rooms as the palace planter draws them. The default floor pattern 0 of `kFloorTable` has
// a ceiling on rows 0-1 and the floor on rows 11-12: the player stands on row 10.
//
// Exit bytes are left, down, up, right: target room << 2 | arrival page (`exit_to`); 0 and
// $FC-$FF lead nowhere. A down or up byte pairs with an elevator when both rooms have one and the
// target's opposite byte leads back; otherwise it is a drop.
constexpr uint8_t exit_to(uint8_t room, uint8_t page) { return uint8_t(room << 2 | page); }
inline constexpr uint8_t kOutside = 0xFC;  // the entrance's left and the boss room's right exit
inline constexpr uint8_t kThunderbirdEnemy = 34;

struct PalaceWall {
  uint8_t x = 0;
  uint8_t height = 1;  // rows 10 upwards
  bool breakable = false;
};
struct PalaceObject {
  uint8_t x = 0, y = 0, id = 0;
  std::optional<uint8_t> extra;  // with id $0F on rows 0-12: an item (8 is a key)
};
struct PalaceRoom {
  uint8_t pages = 0;  // 1-4; 0 leaves the slot without a room
  uint8_t floor = 0;  // initial floor pattern
  std::array<uint8_t, 4> exits{};
  std::optional<uint8_t> elevator;                // column of the elevator object
  std::vector<std::pair<uint8_t, uint8_t>> pits;  // first column and width of a bottomless gap
  std::vector<PalaceWall> walls;                  // blocks standing on the floor
  std::vector<PalaceObject> objects;              // drawn as given
  std::vector<uint8_t> enemies;                   // enemy ids, standing on the floor
  uint8_t map_nibble = 0;
};

// The invented floor patterns, planted at bank 7 $C735.
inline constexpr std::array<uint8_t, 32> kFloorTable = {
    0x60, 0x02,  // 0: ceiling rows 0-1, floor row 11
    0x60, 0x06,  // 1: ceiling, floor rows 10-11
    0x00, 0x02,  // 2: no ceiling, floor row 11
    0x60, 0x00,  // 3: ceiling, only the bottom row
    0x60, 0x1E,  // 4: ceiling, raised floor rows 8-11
    0x7E, 0x7E,  // 5: solid from top to bottom
    0x70, 0x02,  // 6: ceiling rows 0-2, floor row 11
    0x60, 0x42,  // 7: a ledge on row 6
    0x40, 0x02, 0x60, 0x0E, 0x81, 0x81, 0x7E, 0x00, 0x00, 0x7E, 0x60, 0x12, 0x20, 0x04, 0x60, 0x7E,
};

// The enemy side: side-view rooms of the four overworld areas with their enemy lists, the five
// enemy banks' hit-point and attribute tables, the boss bytes, and the code bytes the enemies
// pass guards (each a field to break). Banks 1 and 2 hold West Realm and Death Mountain, East
// Realm and Maze Island: scene pointers at $8523 and $A000 (the rooms take slots of the area
// tables that `area_scenes` leaves empty), list pointers at $85A1 and $A07E, the lists from $88A0
// and the scenes from $9600 to $9800.
struct ListEnemy {
  uint8_t x = 0, row = 0, id = 0;  // row 1 or 3-17
};
// A length byte, then per enemy (row nibble << 4 | column & 15) and (column >> 4 << 6 | id).
std::vector<uint8_t> enemy_list(std::initializer_list<ListEnemy> enemies);

struct AreaRoom {
  uint8_t room = 0;
  std::vector<uint8_t> scene;  // the scene's bytes
  size_t list = 0;             // into the area's lists; a two-list room's second is the next one
};
struct EnemyArea {
  std::vector<std::vector<uint8_t>> lists;  // laid out one after the other, as given
  std::vector<AreaRoom> rooms;              // the other rooms point nowhere
};
// West Realm: rooms 0 and 1 share list 0 (room 1's floor rises to row 7 from column 32), room 29
// has lists 1 and 2, rooms 2 and 3 lists of even length and of length 1, room 4 generators and a
// flyer, room 5 an unreadable scene over list 6. Death Mountain, East Realm (room 59 with two
// lists) and Maze Island hold one or two small lists. Every floor is pattern 1 (stand on row 9).
std::array<EnemyArea, 4> default_enemy_areas();

// Banks of the five groups' tables: West, East, palaces 1/2/5, palaces 3/4/6, Great Palace.
inline constexpr std::array<uint8_t, 5> kEnemyBanks = {1, 2, 4, 4, 5};
inline constexpr size_t kEnemyIds = 36;
using EnemyTable = std::array<uint8_t, kEnemyIds>;

struct EnemyTables {
  std::array<EnemyArea, 4> areas = default_enemy_areas();
  // Hit points at $9421 (palaces 3/4/6: $A921) + id; palace bosses are ids 32-34 of groups 2 and
  // 3, Thunderbird id 34 of the Great Palace. Enemy 3 of the West has 1 hit point.
  std::array<EnemyTable, 5> hp = [] {
    std::array<EnemyTable, 5> t{};
    for (size_t g = 0; g < 5; ++g)
      for (size_t id = 0; id < kEnemyIds; ++id) t[g][id] = uint8_t(4 + (7 * id + 5 * g) % 60);
    t[0][3] = 1;
    t[2][32] = 0x40, t[3][32] = 0x50, t[3][33] = 0x60, t[3][34] = 0x70;
    return t;
  }();
  // Attribute table A at $94D5 ($A9D5) + id: experience class id % 16, sword-immune when id % 5
  // is 0, stealing when id % 7 is 3. Table B at $94F9 ($A9F9) + id has bit $20 everywhere.
  std::array<EnemyTable, 5> attr_a = [] {
    std::array<EnemyTable, 5> t{};
    for (auto& row : t)
      for (size_t id = 0; id < kEnemyIds; ++id)
        row[id] = uint8_t((id % 16) | (id % 5 == 0 ? 0x20 : 0) | (id % 7 == 3 ? 0x10 : 0));
    return t;
  }();
  std::array<EnemyTable, 5> attr_b = [] {
    std::array<EnemyTable, 5> t{};
    for (auto& row : t)
      for (size_t id = 0; id < kEnemyIds; ++id) row[id] = uint8_t(0x20 | (id & 0x0F));
    return t;
  }();
  // Bank 4: Rebonack unhorsed at $B031; Helmethead's and Gooma's hit points at $BC76/$BC77 and
  // experience at $BC78/$BC79.
  uint8_t unhorsed_hp = 0x30;
  std::array<uint8_t, 4> helmet_gooma = {0x48, 0x58, 0x06, 0x07};
  // Bank 4 hit-point bar divisors: the `LDA #` opcode before each operand (Horsehead $BB70,
  // Helmethead $BAD2, Rebonack $AFC2, unhorsed $B24C, Carock $AE82, Gooma $BAD9 and $B4BF, Barba
  // $B126) and the operand.
  std::array<uint8_t, 8> divisor_ops = {0xA9, 0xA9, 0xA9, 0xA9, 0xA9, 0xA9, 0xA9, 0xA9};
  uint8_t divisor = 0x08;
  // Bank 4 $9912: the dripped enemy's hit-point code, then `LDA #id` at $9916.
  std::array<uint8_t, 4> dripper_hp_code = {0xA4, 0x10, 0x16, 0xC2};
  uint8_t dripper_op = 0xA9, dripper_id = 0x0E;
  // Fixed bank: `LDA #amount` of the small ($E2FD) and the big ($E303) experience stealers.
  uint8_t stolen_small_op = 0xA9, stolen_small = 0x20;
  uint8_t stolen_big_op = 0xA9, stolen_big = 0x60;
  // Bank 5 $A0A7: `CMP #` of the big bubble's hit-point threshold.
  uint8_t bubble_op = 0xC9, bubble_threshold = 0x10;
};

// The CPU address of each of an area's lists as plant_enemies lays them out (areas 0-3).
std::vector<uint16_t> enemy_list_addresses(const EnemyTables& t, uint8_t area);

// Dialog messages, end bytes included, planted one after another from bank 3 $A380 with their
// pointer table at $AFBE.
struct Dialog {
  std::vector<std::vector<uint8_t>> messages;
};

// The town exit tables of bank 3 (table A at $871B, table B at $8817, four exit bytes a room);
// rooms not listed stay $FF. New Kasuto's threshold byte is at fixed $E7D8.
struct TownTables {
  std::map<uint8_t, std::array<uint8_t, 4>> a, b;
  uint8_t kasuto_threshold = 7;
};

// What the patch passes guard, read or recolour, with invented contents of the expected form.
struct PatchSites {
  std::array<uint8_t, 4> death_flash = {0x16, 0x0F, 0x26, 0x0F};      // fixed $C9EA
  std::array<uint8_t, 4> game_over_flash = {0x27, 0x0F, 0x17, 0x0F};  // bank 0 $A9F0
  std::array<uint8_t, 3> hero = {0x08, 0x36, 0x2A};  // Hero's colours in every palette entry
  uint8_t tunic = 0x2A, shield_tunic = 0x11;         // bank 0 $90DA and $8E8E
  std::array<uint8_t, 3> enemy = {0x05, 0x2D, 0x3C};  // each enemy palette (entry + 8, entry + 12)
  // CHR banks whose tiles $84-$85 differ from bank 0's.
  std::vector<uint8_t> other_beam_pages = {4, 9};
};

// The spell tables the spells pass moves into menu order and the movement tables the dash
// features use (bank 0). The code bytes both passes guard are planted with them, in the form
// they expect.
struct SpellTables {
  std::array<uint8_t, 8> slot_bytes = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};  // $8DBB
  std::array<uint16_t, 8> words = {0x1357, 0x2468, 0x3579, 0x468A, 0x579B, 0x68AC, 0x79BD, 0x8ACE};  // $8E48
  // $9C2A: 8 rows of 14 bytes; row i is 11 letters i + 1 ("B", "C", ...) and 3 bytes $F0 + i.
  std::array<uint8_t, 112> names = [] {
    std::array<uint8_t, 112> t{};
    for (size_t r = 0; r < 8; ++r)
      for (size_t k = 0; k < 14; ++k) t[14 * r + k] = uint8_t(k < 11 ? 0xDB + r : 0xF0 + r);
    return t;
  }();
  std::array<uint8_t, 8> jump = {0x10, 0x11, 0x20, 0x21, 0x30, 0x31, 0x40, 0x41};  // $9470
  std::array<uint8_t, 2> walk_caps = {0x18, 0xE8};                                 // $93B3
  std::array<uint8_t, 5> walk_timers = {0x0C, 0x0A, 0x08, 0x06, 0x04};            // $93B7
};

// What the hints pass guards or hooks in the palace banks: the file-select heading (bank 5
// $BC19: screen address, length, then 11 tiles), the walkthrough-wall tiles (bank 4 $818D, bank 5
// $81A3), and the hidden-jar sites: the hook words at bank 4 $9497 and $A997 and bank 5 $9497,
// each with its draw word (+$D8) and flag byte (+$43).
struct HintSites {
  std::array<uint8_t, 3> heading = {0x20, 0x6A, 0x0B};
  std::array<uint8_t, 11> heading_tiles = {0xE9, 0xDE, 0xE5, 0xDE, 0xDC, 0xED, 0xF4, 0xDF, 0xE2, 0xE5, 0xDE};
  std::array<uint8_t, 2> wall4 = {0x47, 0x47}, wall5 = {0x49, 0x49};
  std::array<uint16_t, 3> jar_hooks = {0x8123, 0x8456, 0x8789};
  uint16_t jar_draw = 0x8ABC;
  uint8_t jar_flag = 0x00;
};

// A scene of an overworld or town pointer table: laid out from $9800 of the table's bank (a scene
// equal to one planted before in that bank is planted once), or at a fixed CPU address.
struct AreaScene {
  std::vector<uint8_t> bytes;  // empty: the pointer $0000
  std::optional<uint16_t> at;
};
// The pointer tables (bank, CPU address) of the overworld and town scenes, in the order the
// randomizer reads them.
inline constexpr std::array<std::pair<uint8_t, uint16_t>, 5> kAreaTables = {
    {{1, 0x8523}, {1, 0xA000}, {2, 0x8523}, {2, 0xA000}, {3, 0x8523}}};

struct Layout {
  size_t prg_banks = 8;
  std::array<Continent, 4> conts;
  std::vector<OverworldItem> overworld_items;
  uint8_t spell_tower = 0xFF;  // New Kasuto's two town items
  uint8_t basement = 0xFF;
  // Side-view scenes per palace group that replace the drawn room's scene; a slot with neither
  // gets the pointer $0000.
  std::array<std::array<std::vector<uint8_t>, kScenes>, 3> scenes;
  // The palace rooms per group: seven invented palaces with the game's room counts, special rooms
  // and items (`default_layout`).
  std::array<std::array<PalaceRoom, kScenes>, 3> palace_rooms;
  std::array<Reveal, 2> reveals{};
  OverworldTables ow;
  PlayerTables player;
  DropTables drops;
  EnemyTables enemies;
  Dialog dialog;
  TownTables towns;
  PatchSites sites;
  SpellTables spells;
  HintSites hints;
  // Per area table (`kAreaTables`) and slot.
  std::array<std::array<AreaScene, kScenes>, 5> area_scenes;
  std::array<uint8_t, 4> pbag_steps = {6, 8, 10, 12};  // fixed $E7F0, bags of 50, 100, 200, 500

  // Cells.
  Layout& cell(uint8_t cont, int col, int row, uint8_t code);
  Layout& rect(uint8_t cont, int col0, int row0, int col1, int row1, uint8_t code);  // inclusive
  // The eight cells around a slot's cell.
  Layout& wall_around(uint8_t cont, uint8_t slot, uint8_t code = terrain::Mountain);
  uint8_t at(uint8_t cont, int col, int row) const { return conts[cont].grid[size_t(col) + kCols * size_t(row)]; }

  // Slots: `place` keeps the x byte's top bits; `hide` moves a slot off the map.
  Slot& slot(uint8_t cont, uint8_t s) { return conts[cont].slots[s]; }
  Layout& place(uint8_t cont, uint8_t s, int col, int row);
  Layout& hide(uint8_t cont, uint8_t s);
  // The slot's cell, when it is on the map.
  std::optional<std::pair<int, int>> cell_of(uint8_t cont, uint8_t s) const;

  // Items.
  Layout& overworld_item(uint8_t cont, uint8_t slot, uint8_t byte);
  // Rewrites the item byte of the scene that holds palace p's item (palaces 1-6).
  Layout& palace_item(uint8_t palace, uint8_t byte);
};

// The group and room that hold palace p's item in the default layout (palaces 1-6).
std::pair<Group, size_t> palace_item_scene(uint8_t palace);
// The scene the planter draws for a room of a group (empty for a slot without a room).
std::vector<uint8_t> palace_scene(const PalaceRoom& r, Group g);
// A scene with a floor change, two objects and a page entry, and an item object when given.
std::vector<uint8_t> scene(std::optional<uint8_t> item = std::nullopt);

// Open grass continents with every place of the game standing apart, caves paired, a hidden
// palace and a hidden town, and items enough to finish: the solver's vanilla world is beatable.
Layout default_layout();

// The default overworld and town scenes (the overworld tables' from slot 8, after the enemy
// side's rooms): small items in every table, a Candle, a scene planted twice, a scene whose item
// byte is West Realm slot 14's item byte, a scene of length 5 and one whose item byte would be
// its length-th byte (`default_layout` fills them in).
std::array<std::array<AreaScene, kScenes>, 5> default_area_scenes();

// The planters, in the order `build` runs them.
void plant_maps(cart::Cart& c, const Layout& l);             // map pointers and run-length streams
void plant_locations(cart::Cart& c, const Layout& l);        // the four location tables
// Overworld and town scene pointer tables with their scenes, and the P-bag steps; before the
// item bytes, which may lie inside a scene.
void plant_area_scenes(cart::Cart& c, const Layout& l);
void plant_overworld_items(cart::Cart& c, const Layout& l);  // overworld item bytes
void plant_town_items(cart::Cart& c, const Layout& l);       // New Kasuto's two item bytes
void plant_palace_scenes(cart::Cart& c, const Layout& l);    // side-view pointer tables and scenes
void plant_palace_rooms(cart::Cart& c, const Layout& l);     // enemy lists, exits, map nibbles, floors
void plant_reveals(cart::Cart& c, const Layout& l);          // East Realm reveal bytes
// Palace stone tables: $7C00 + the palace tile's stream offset and the palace index; the Great
// Palace's entry is (0, 255).
void plant_stones(cart::Cart& c, const Layout& l);
void plant_docks(cart::Cart& c, const Layout& l);            // raft and bridge docks from slots 41 and 40
void plant_overworld_tables(cart::Cart& c, const Layout& l); // tile tables, region bytes, guards
void plant_encounters(cart::Cart& c, const Layout& l);       // timers, spawn routine, scene bytes
void plant_player_tables(cart::Cart& c, const Layout& l);    // save template, level and experience tables
void plant_drop_tables(cart::Cart& c, const Layout& l);      // drop tables and their guards
void plant_enemies(cart::Cart& c, const Layout& l);          // area rooms and lists, enemy and boss tables, guards
void plant_dialog(cart::Cart& c, const Layout& l);           // messages and their pointer table
void plant_towns(cart::Cart& c, const Layout& l);            // town exit tables, New Kasuto's threshold
void plant_qol_sites(cart::Cart& c, const Layout& l);        // the code bytes the qol patches expect
// Hero's palette entries, enemy palettes, beam code and CHR pairs, music engine bytes.
void plant_cosmetic_sites(cart::Cart& c, const Layout& l);
// The spell tables, the code bytes the spells pass and the dash and knockback features expect,
// and the $FF trampoline space at $BFEC of banks 0-6.
void plant_spell_sites(cart::Cart& c, const Layout& l);
void plant_hint_sites(cart::Cart& c, const Layout& l);  // heading, wall tiles, jar sites

// The default dialog: 98 invented messages of letter and space glyphs, message 90 with the
// digit 7 on its second line, message 97 a copy of message 0, message 96 the ending of message 1.
Dialog default_dialog();
// The default town tables: room 36 + k (k 0-10) leaves through exit 0 to room 51 + k, which
// links back through its table-A exit 1; table-B room 2 + 2k reaches room 51 + k through its
// exit slot k mod 4.
TownTables default_towns();

// The cartridge: `prg_banks` PRG banks of $FF, 128 KiB of CHR.
cart::Cart build(const Layout& l = default_layout());
// PRG then CHR, as the randomizer takes a body.
std::vector<uint8_t> body(const cart::Cart& c);

// The body of the game ROM named by VL_ROM (its iNES header dropped); none when VL_ROM is unset
// or empty, and the read error's text when the file cannot be read.
std::optional<std::expected<std::vector<uint8_t>, std::string>> vl_rom_body();

// CPU address of each continent's map stream and of its location table.
struct Where {
  uint8_t bank;
  uint16_t map_pointer;  // where the stream's address is kept
  uint16_t map;
  uint16_t table;
};
inline constexpr std::array<Where, 4> kWhere = {{
    {1, 0x8508, 0x905C, 0x861F},
    {1, 0x850A, 0xA64C, 0xA0FC},
    {2, 0x8508, 0x9046, 0x861F},
    {2, 0x850A, 0xA64C, 0xA0FC},
}};

}  // namespace vl_testkit::rando_rom
