// The game's work RAM by name: one constant per byte or table the code uses.
// A table's constant is its first byte; its entries follow at + index.
#pragma once

#include <cstdint>

namespace vl_core::ram_map {

// Scratch bytes the routines share (zero page). Other routines use $01 and $04-$0F as scratch
// of their own meaning; those uses stay numbers.
inline constexpr uint16_t kScratch0 = 0x0000;       // box x left by the box routine
inline constexpr uint16_t kRowOffset = 0x0002;      // left by the map probe
inline constexpr uint16_t kProbedTile = 0x0003;     // the tile the map probe found
inline constexpr uint16_t kBoxB = 0x0004;           // box B: x, y, width, height (box A at kScratch0)
inline constexpr uint16_t kHitPending = 0x000B;     // cleared when a hit is resolved
inline constexpr uint16_t kDamage = 0x000C;         // damage class of the attacker, then the damage dealt
inline constexpr uint16_t kColumnPointer = 0x000E;  // low, high; also the table dispatch's jump target

// Frame, slots and input.
inline constexpr uint16_t kSlotNumber = 0x0010;  // the object slot being run (mod 6)
inline constexpr uint16_t kFrameCounter = 0x0012;
inline constexpr uint16_t kFairyFlight = 0x0013;  // non-zero while Hero flies as the fairy: the tile probes are skipped
inline constexpr uint16_t kSoundRequest5 = 0x00E9;  // 1 when Hero is hit, 2 on game over
inline constexpr uint16_t kSoundRequest3 = 0x00EB;
inline constexpr uint16_t kSoundRequest = 0x00EC;
inline constexpr uint16_t kSoundRequest2 = 0x00ED;  // the crumble and other effect sounds
inline constexpr uint16_t kEncounterStart = 0x00EE;  // set to 2 when an overworld encounter starts
inline constexpr uint16_t kSoundRequest4 = 0x00EF;
inline constexpr uint16_t kNewButtons = 0x00F5;  // player 1; player 2 at + 1
inline constexpr uint16_t kNewButtons2 = 0x00F6;
inline constexpr uint16_t kHeldButtons = 0x00F7;  // player 1; player 2 at + 1
inline constexpr uint16_t kHeldButtons2 = 0x00F8;
inline constexpr uint16_t kScrollX = 0x00FD;    // horizontal scroll
inline constexpr uint16_t kInputFlag = 0x0728;  // also called a boss's armed flag

// Object tables: Hero in slot 0, enemies at + 1 + k.
inline constexpr uint16_t kCrouching = 0x0017;
inline constexpr uint16_t kObjectActive = 0x001A;  // + X: the object's active flag, 1 at spawn
inline constexpr uint16_t kHeroY = 0x0029;  // objects' y; enemy k at kEnemyY + k
inline constexpr uint16_t kEnemyY = 0x002A;
inline constexpr uint16_t kProjectileTaken = 0x0020;  // + k: set to 1 when a slot is taken
inline constexpr uint16_t kProjectileY = 0x0030;      // + k
inline constexpr uint16_t kHeroXPage = 0x003B;        // objects' x page
inline constexpr uint16_t kEnemyXPage = 0x003C;
inline constexpr uint16_t kProjectilePage = 0x0042;  // + k
inline constexpr uint16_t kHeroXLow = 0x004D;        // objects' x low byte
inline constexpr uint16_t kEnemyXLow = 0x004E;
inline constexpr uint16_t kProjectileX = 0x0054;       // + k
inline constexpr uint16_t kObjectFacing = 0x005F;      // Hero's copy of the facing, enemies at + 1 + k
inline constexpr uint16_t kEnemyFacing = 0x0060;       // + k
inline constexpr uint16_t kProjectileFacing = 0x0066;  // + k
inline constexpr uint16_t kHeroSpeed = 0x0070;         // x velocity, signed; objects at + X
inline constexpr uint16_t kEnemySpeed = 0x0071;        // + k
inline constexpr uint16_t kProjectileSpeed = 0x0077;   // + k
inline constexpr uint16_t kHeroAction = 0x0080;        // action state
inline constexpr uint16_t kEnemyAction = 0x0081;       // + k; restored with kEnemyStateB + k
inline constexpr uint16_t kProjectileType = 0x0087;    // + k: non-zero while a projectile is out
inline constexpr uint16_t kProjectileFlag = 0x008D;
inline constexpr uint16_t kProjectileSpriteOffset = 0x0091;  // + X: sprite-buffer offset of the projectile's sprite
inline constexpr uint16_t kFacing = 0x009F;       // Hero's facing: 1 right, 2 left
inline constexpr uint16_t kEnemyType = 0x00A1;    // + k
inline constexpr uint16_t kCollision = 0x00A7;    // bit 2: on the ground
inline constexpr uint16_t kEnemyFlags = 0x00A8;   // + slot; bit 4: touching Hero
inline constexpr uint16_t kEnemyItem = 0x00AF;    // + slot: bits 0-6 the item, bit 7 a flag; also called the slot timer
inline constexpr uint16_t kHeroState = 0x00B5;    // 1 normal, 2 falling into a pit or lava
inline constexpr uint16_t kEnemyExists = 0x00B6;  // + k: the slot is used
inline constexpr uint16_t kEnemyListIndex = 0x00BC;  // + k: the enemy's entry in the area's enemy list (bit 7: none)
inline constexpr uint16_t kEnemyHp = 0x00C2;      // + k
inline constexpr uint16_t kAttackBits = 0x00C9;
inline constexpr uint16_t kHeroScreenX = 0x00CC;   // screen x
inline constexpr uint16_t kEnemyScreenX = 0x00CD;  // the enemy being drawn
inline constexpr uint16_t kJumpTable = 0x00D0;
inline constexpr uint16_t kItemList = 0x00D4;   // address of the area's item list: low, high
inline constexpr uint16_t kEnemyList = 0x00D6;  // address of the area's enemy list: low, high
inline constexpr uint16_t kWizardPages = 0x00D1;
inline constexpr uint16_t kXFraction = 0x03D6;      // + X
inline constexpr uint16_t kYFraction = 0x03E6;      // + X
inline constexpr uint16_t kSwordAction = 0x0400;    // the sword stab's state
inline constexpr uint16_t kEnemyStun = 0x040E;      // + k: non-zero while stunned
inline constexpr uint16_t kEnemyExpClass = 0x0414;  // + X: bit 7 set drops an item
inline constexpr uint16_t kKnockback = 0x043E;      // + X: knock-back velocity
inline constexpr uint16_t kInAir = 0x0479;
inline constexpr uint16_t kSwordX = 0x047E;
inline constexpr uint16_t kSwordY = 0x0480;          // also called the upthrust
inline constexpr uint16_t kGameOverChoice = 0x0488;  // 0 continue, 1 save
inline constexpr uint16_t kEnemyDrop = 0x048E;       // + X: the item the enemy drops
inline constexpr uint16_t kDeathCounter = 0x0494;    // raised when Hero's life runs out; also called Hero dies
inline constexpr uint16_t kStabTimer = 0x0497;       // crouch and stab
inline constexpr uint16_t kItemFlag = 0x049C;
inline constexpr uint16_t kHitLockPace = 0x0500;  // the invulnerability stun; player 2's hit lock runs while it is 20
inline constexpr uint16_t kScreenTimer = 0x0501;
inline constexpr uint16_t kTimer3 = 0x0503;
inline constexpr uint16_t kEnemyStateB = 0x0504;  // + k, restored with kEnemyAction + k
inline constexpr uint16_t kTimer4 = 0x050A;       // one of Hero's timers, with kScreenTimer to kTimer3
inline constexpr uint16_t kHitTimer = 0x050C;     // Hero's hurt timer
inline constexpr uint16_t kEncounterLife = 0x050E;  // + i: life of overworld encounter slot i; 0 removes it
inline constexpr uint16_t kHitLock = 0x0518;      // also called the invulnerability blink
inline constexpr uint16_t kRandom = 0x051B;       // + slot: random byte of each slot; also called rng or the slot hash
inline constexpr uint16_t kEncounterStepY = 0x056D;  // + i: vertical step of encounter slot i, signed
inline constexpr uint16_t kEncounterStepX = 0x0575;  // + i: horizontal step of encounter slot i, signed
inline constexpr uint16_t kVelocityY = 0x057D;    // y velocity, signed; objects at + X
inline constexpr uint16_t kEnemyVelocityY = 0x057E;       // + k
inline constexpr uint16_t kProjectileVelocityY = 0x0584;  // + k
inline constexpr uint16_t kHelmetFlag = 0x05DE;
inline constexpr uint16_t kKillsEasy = 0x05DF;  // kill counters of the drop groups
inline constexpr uint16_t kKillsHard = 0x05E0;

// Side-view blocks.
inline constexpr uint16_t kBlockState = 0x041A;  // + slot 0-4
inline constexpr uint16_t kBlockXPage = 0x041F;
inline constexpr uint16_t kBlockXLow = 0x0424;
inline constexpr uint16_t kBlockY = 0x0429;
inline constexpr uint16_t kBlockRow = 0x042E;
inline constexpr uint16_t kBlockPointerLow = 0x0433;
inline constexpr uint16_t kBlockPointerHigh = 0x0438;

// Areas and the world.
inline constexpr uint16_t kOverworldY = 0x0073;
inline constexpr uint16_t kMapScrollRow = 0x0075;  // overworld map row and column of the scroll
inline constexpr uint16_t kMapScrollColumn = 0x0076;
inline constexpr uint16_t kMapNameTableHigh = 0x0079;  // name-table address of that row and column
inline constexpr uint16_t kMapNameTableLow = 0x007A;
inline constexpr uint16_t kOverworldX = 0x0074;
inline constexpr uint16_t kOverworldMoving = 0x007D;
inline constexpr uint16_t kSpriteYOffset = 0x007F;  // subtracted from an encounter's y to give its sprite y
inline constexpr uint16_t kEncounterKind = 0x0082;  // + i: kind of the overworld encounter in slot i, 0 empty
inline constexpr uint16_t kPauseState = 0x0524;  // the menu
inline constexpr uint16_t kScene = 0x0561;
inline constexpr uint16_t kApproachSide = 0x0562;  // overworld walk step and direction
inline constexpr uint16_t kEntrySelector = 0x0563;
inline constexpr uint16_t kRespawnScene = 0x056B;  // the side and door exits compare it with 7
inline constexpr uint16_t kDoorContact = 0x05E7;   // door contact and direction
inline constexpr uint16_t kDrainLeft = 0x05E8;     // experience still to be drained
inline constexpr uint16_t kLives = 0x0700;
inline constexpr uint16_t kEntryDirection = 0x0701;  // bit 0 of the entry code; also called the facing
inline constexpr uint16_t kSideExit = 0x0704;        // non-zero: a side exit leaves the entry code
inline constexpr uint16_t kRegion = 0x0706;          // the overworld region
inline constexpr uint16_t kWorld = 0x0707;  // the location kind: 0 overworld, 1-2 towns, 3-4 palaces, 5 the last palace
inline constexpr uint16_t kWorldChanges = 0x0709;
inline constexpr uint16_t kContinueRegion = 0x070A;
inline constexpr uint16_t kMagicRefill = 0x070C;
inline constexpr uint16_t kHalfDamage = 0x070F;  // non-zero: damage to Hero is halved
inline constexpr uint16_t kReflectOn = 0x0710;   // non-zero: the projectile test skips the type check
inline constexpr uint16_t kItemPage = 0x0717;
inline constexpr uint16_t kScrollDirection = 0x071F;
inline constexpr uint16_t kCameraPage = 0x072A;  // camera x page
inline constexpr uint16_t kCameraX = 0x072C;     // camera x low byte
inline constexpr uint16_t kSpawnPageLeft = 0x0732;
inline constexpr uint16_t kSpawnPageRight = 0x0733;
inline constexpr uint16_t kSpawnColumnLeft = 0x0734;
inline constexpr uint16_t kSpawnColumnRight = 0x0735;
inline constexpr uint16_t kArea = 0x0748;       // also called the location or area entry
inline constexpr uint16_t kSpawnHold = 0x0759;  // enemy spawning held off while non-zero
inline constexpr uint16_t kEncounter = 0x075A;
inline constexpr uint16_t kDoorCounter = 0x075B;
inline constexpr uint16_t kEntryCode = 0x075C;     // 0-4; the start or end of an area
inline constexpr uint16_t kRespawnClass = 0x075F;  // 1, 2 or 4

// Game mode and screens.
inline constexpr uint16_t kPpuMacro = 0x0725;      // PPU macro selector
inline constexpr uint16_t kSceneCount = 0x0726;    // screen step counter
inline constexpr uint16_t kScreenStep2 = 0x0727;   // screen step counter
inline constexpr uint16_t kSceneDone = 0x0729;     // screen step counter
inline constexpr uint16_t kGameMode = 0x0736;      // see `mode`
inline constexpr uint16_t kLastGameMode = 0x0737;  // the game mode of the last frame
inline constexpr uint16_t kDialogState = 0x0738;
inline constexpr uint16_t kLastDialogState = 0x0739;
inline constexpr uint16_t kModeRoutine = 0x073D;  // routine index within the current mode
inline constexpr uint16_t kEffectMode = 0x074A;
inline constexpr uint16_t kEffectByte = 0x074B;  // the game's screen effect
inline constexpr uint16_t kLevelUpRequest = 0x074C;
inline constexpr uint16_t kDamageFlags = 0x074F;  // bit 6 set when Hero takes damage
inline constexpr uint16_t kDialogue = 0x0754;
inline constexpr uint16_t kNextMode = 0x0768;
inline constexpr uint16_t kSavedBank = 0x0769;  // saved PRG bank number
inline constexpr uint16_t kBootStage = 0x076C;  // also called the title state; 0 with kLives outside play
inline constexpr uint16_t kLastBootStage = 0x076D;

// Hero's stats and inventory.
inline constexpr uint16_t kNextLevelXp = 0x0770;  // high byte first
inline constexpr uint16_t kMagic = 0x0773;        // magic points
inline constexpr uint16_t kLife = 0x0774;         // Hero's life points; also called hp; not kLifeLevel
inline constexpr uint16_t kExperienceHigh = 0x0775;
inline constexpr uint16_t kExperienceLow = 0x0776;
inline constexpr uint16_t kAttackLevel = 0x0777;  // attack, magic and life levels in a row
inline constexpr uint16_t kMagicLevel = 0x0778;
inline constexpr uint16_t kLifeLevel = 0x0779;        // also called life; not kLife
inline constexpr uint16_t kSpells = 0x077B;           // 8 bytes, non-zero: learned
inline constexpr uint16_t kMagicContainers = 0x0783;  // at most 8
inline constexpr uint16_t kHeartContainers = 0x0784;  // at most 8
inline constexpr uint16_t kItems = 0x0785;  // 8 bytes: candle, glove, raft, boots, flute, cross, hammer, magic key
inline constexpr uint16_t kKeys = 0x0793;
inline constexpr uint16_t kCrystals = 0x0794;
inline constexpr uint16_t kThrusts = 0x0796;
inline constexpr uint16_t kMagicBar = 0x079D;
inline constexpr uint16_t kGameOverCount = 0x079F;
inline constexpr uint16_t kFileUsed = 0x07A0;

// Sound.
inline constexpr uint16_t kSfxNoise = 0x07FD;  // non-zero while a noise effect plays
inline constexpr uint16_t kSfxPulse2 = 0x07FE;
inline constexpr uint16_t kSfxPulse1 = 0x07FF;

// More side-view, screen and sprite bytes.
inline constexpr uint16_t kHeroYHigh = 0x0019;  // the vertical axis's high byte
inline constexpr uint16_t kHeroFlags = 0x00C8;  // bits 1-2 and 0, 3 tested by the hazards
inline constexpr uint16_t kCrystalFlag = 0x00DE;
inline constexpr uint16_t kScrollY = 0x00FC;            // vertical scroll
inline constexpr uint16_t kPpuCtrlShadow = 0x00FF;      // shadow of the PPU control register
inline constexpr uint16_t kFillerMetatile = 0x010C;  // chooses the side-view filler metatile: $42 when 0, else $40
inline constexpr uint16_t kSpriteBuffer = 0x0200;       // 256 bytes for OAM DMA: y, tile, attributes, x per entry
inline constexpr uint16_t kHeroSpriteX = 0x0203;        // x of Hero's first sprite
inline constexpr uint16_t kHeroSprites = 0x0208;        // entry 2 onwards
inline constexpr uint16_t kProjectileSpriteY = 0x0210;  // + Y
inline constexpr uint16_t kProjectileSpriteX = 0x0213;  // + Y
inline constexpr uint16_t kEncounterSprites = 0x0280;  // + 16 x i: two OAM entries of encounter slot i
inline constexpr uint16_t kPpuQueue = 0x0302;           // picture-update bytes
inline constexpr uint16_t kPpuQueueData = 0x0305;       // + Y
inline constexpr uint16_t kLivesDigit = 0x0314;         // the lives digit in the queue
inline constexpr uint16_t kPpuQueue2 = 0x0363;          // set to 0xFF after the clear
inline constexpr uint16_t kAttributeDone = 0x03A3;      // written at the end of the attribute column load
inline constexpr uint16_t kEnemyCounter = 0x0444;       // + X, cleared at spawn
inline constexpr uint16_t kAttributeColumn = 0x0471;    // 7 bytes
inline constexpr uint16_t kDeathClear = 0x048D;         // cleared on death
inline constexpr uint16_t kItemFlag2 = 0x049D;
inline constexpr uint16_t kEnemyByte4A0 = 0x04A0;  // + X, cleared at spawn
inline constexpr uint16_t kRecoilTimer = 0x0502;
inline constexpr uint16_t kPauseState2 = 0x0525;  // cleared on death
inline constexpr uint16_t kRespawnScene2 = 0x056C;
inline constexpr uint16_t kDeathClears = 0x05C3;    // 6 bytes cleared on death
inline constexpr uint16_t kExitPage = 0x05CC;       // + X: exit record, Hero's x page
inline constexpr uint16_t kExitX = 0x05D3;          // + X: exit record, Hero's x AND 0xF0
inline constexpr uint16_t kFlyerTurn = 0x05DC;      // + Y: the flyer's two turning heights
inline constexpr uint16_t kOverworldExit = 0x05E9;  // 4 (or 0) when leaving to the overworld
inline constexpr uint16_t kMapBits = 0x06B1;        // tested with BIT on an out-of-map path
inline constexpr uint16_t kExitCounter = 0x0705;
inline constexpr uint16_t kTileCounter = 0x070E;    // incremented on one tile
inline constexpr uint16_t kAttributeHigh = 0x071D;  // inputs of the attribute column address
inline constexpr uint16_t kAttributeLow = 0x071E;
inline constexpr uint16_t kAttributeColumnX = 0x0720;
inline constexpr uint16_t kScroll2Page = 0x072B;  // a second scroll position that bounds the keep window
inline constexpr uint16_t kScroll2X = 0x072D;
inline constexpr uint16_t kItemIndex = 0x072F;      // item index in the item list
inline constexpr uint16_t kItemCell = 0x0730;       // row in the high, column in the low nibble
inline constexpr uint16_t kModeClear1 = 0x073B;     // cleared on mode and stage changes
inline constexpr uint16_t kModeClear2 = 0x073C;     // cleared on mode and stage changes
inline constexpr uint16_t kElevatorInput = 0x0743;  // Hero's up/down input on an elevator
inline constexpr uint16_t kChoiceButtons = 0x0744;
inline constexpr uint16_t kNameTablesErased = 0x0746;
inline constexpr uint16_t kLavaFlag = 0x0752;
inline constexpr uint16_t kExpAwardHigh = 0x0755;  // experience award of killed enemies
inline constexpr uint16_t kExpAwardLow = 0x0756;
inline constexpr uint16_t kLivesCounter = 0x0760;
inline constexpr uint16_t kCrystalPlaced = 0x0767;
inline constexpr uint16_t kLivesScreenFlag = 0x076E;  // tested on entering the lives screen
inline constexpr uint16_t kMagicKey = kItems + 7;      // the last of kItems
inline constexpr uint16_t kLivesText = 0x07A1;        // 8 bytes copied into the queue buffer
inline constexpr uint16_t kEntryTest1 = 0x07AA;       // the entry tests these three
inline constexpr uint16_t kEntryTest2 = 0x07AC;       // also raised when an encounter starts
inline constexpr uint16_t kEntryTest3 = 0x07AD;
inline constexpr uint16_t kAttributeClear = 0x07AE;
inline constexpr uint16_t kSaveRequest = 0x07B0;  // 0x40 when the player chooses to save
inline constexpr uint16_t kEntryClear = 0x07DB;

// Values of kGameMode.
namespace mode {
inline constexpr uint8_t kWorldChange = 0;       // after a world change
inline constexpr uint8_t kLeaveToOverworld = 1;  // a side exit of the first world to the overworld
inline constexpr uint8_t kOverworld = 5;
inline constexpr uint8_t kEnterLocation = 6;  // the flute warp's entry into a location
inline constexpr uint8_t kRespawnSetUp = 7;   // after the respawn set-up; the side and door exits set it too
inline constexpr uint8_t kSideView = 11;
inline constexpr uint8_t kSpecialAreaStart = 12;  // area start when bit 7 of the location's flags is set
inline constexpr uint8_t kEdgeExit = 0x10;        // Hero left through the screen edge
inline constexpr uint8_t kAreaStartAtEntry = 17;  // area start at the entry, by bit 5 of the location's flags
inline constexpr uint8_t kAreaStart = 18;
inline constexpr uint8_t kElevatorBottom = 0x13;  // the elevator reached the bottom of its shaft
inline constexpr uint8_t kDoorEntered = 0x16;     // a door tile entered with Up
}  // namespace mode

}  // namespace vl_core::ram_map
