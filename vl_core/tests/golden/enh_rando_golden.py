#!/usr/bin/env python3
"""Writes enh_rando_golden.txt: the run-time randomizer's patch list and item
placement for two option sets over two synthetic PRG images, and the
placements of seeds 1 to 64 with the seeds that find no reachable one.

Written apart from the C++ code, from the rules of the group, so that the
test compares two implementations; the numbers pin what netplay peers must
agree on. Run it from this folder: python3 enh_rando_golden.py
"""

M64 = (1 << 64) - 1
G = 0x9E3779B97F4A7C15


def F(z):
    z &= M64
    z ^= z >> 30
    z = (z * 0xBF58476D1CE4E5B9) & M64
    z ^= z >> 27
    z = (z * 0x94D049BB133111EB) & M64
    z ^= z >> 31
    return z


K_HP = 0x47511615FBD23EA5
K_DMG = 0xE9995E7BFB2D5C01
K_XP = 0x332924666C5583DE
K_LVL = 0x6D6F415EFC0D1308
K_SPELL = 0x77C820198BA12B92
K_PAL = 0xA93D4BA157C2AF57
K_ITEMS = 0x277530BD637F29D2


def table_draw(seed, k, key):
    h = F(((seed ^ k) + G) & M64)
    return F(((h ^ key) + G) & M64)


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def variation(v, p, draw, maximum):
    half = trunc_div(p, 2)
    span = abs(p - half)
    r = draw % (span + 1)
    d = half + r if p > 0 else half - r
    return min((v * (100 + d) + 50) // 100, maximum)


def fixed(prg_len, address):
    if prg_len <= 128 * 1024:
        return 0x1C000 + (address - 0xC000)
    return (prg_len // 0x4000) * 0x4000 - 0x4000 + (address - 0xC000)


def recolour(c, r):
    h = c & 0x0F
    if c > 0x3F or not (1 <= h <= 12):
        return c
    nh = h + r + 1 if h + r < 12 else h + r - 11
    return (c & 0x30) | nh


def clamp(v, lo, hi):
    return max(lo, min(hi, v))


def patches(prg, opts):
    n = len(prg)
    seed = opts["seed"]
    hp = clamp(opts["hp"], -25, 25)
    dmg = clamp(opts["dmg"], -25, 25)
    xp = clamp(opts["xp"], -25, 25)
    lvl = clamp(opts["lvl"], -25, 25)
    spell = clamp(opts["spell"], -25, 25)
    pal = min(opts["pal"], 2)
    out = []

    def push(off, data):
        if off + len(data) <= n and bytes(prg[off:off + len(data)]) != bytes(data):
            out.append((off, bytes(data)))

    if hp:
        for t in range(1, 6):
            off = t * 0x4000 + 0x1421
            if off + 36 > n:
                continue
            new = []
            for i in range(36):
                v = prg[off + i]
                if v >= 240 or v == 0:
                    new.append(v)
                else:
                    new.append(variation(v, hp, table_draw(seed, K_HP, t * 256 + i), 239))
            push(off, new)
    if dmg:
        off = fixed(n, 0xE2AF)
        if off + 56 <= n:
            new = []
            for i in range(56):
                v = prg[off + i]
                new.append(v if v in (0, 255) else variation(v, dmg, table_draw(seed, K_DMG, i), 254))
            push(off, new)
    if xp:
        lo_off, hi_off = fixed(n, 0xDDC0), fixed(n, 0xDDDC)
        if lo_off + 16 <= n and hi_off + 16 <= n:
            lo, hi = [], []
            for i in range(16):
                v = prg[hi_off + i] * 256 + prg[lo_off + i]
                nv = 0 if v == 0 else variation(v, xp, table_draw(seed, K_XP, i), 9999)
                lo.append(nv & 0xFF)
                hi.append(nv >> 8)
            push(lo_off, lo)
            push(hi_off, hi)
    if lvl and n >= 0x1689:
        hi = list(prg[0x1659:0x1671])
        lo = list(prg[0x1671:0x1689])
        for s in range(3):
            prev = None
            for k in range(8):
                i = 8 * s + k
                v = hi[i] * 256 + lo[i]
                if k == 7:
                    nv = v
                elif k == 0:
                    nv = 1 if v == 0 else variation(v, lvl, table_draw(seed, K_LVL, i), 8999)
                else:
                    if v == 0:
                        nv = prev
                    else:
                        nv = max(variation(v, lvl, table_draw(seed, K_LVL, i), 8999), prev)
                prev = nv
                hi[i] = nv >> 8
                lo[i] = nv & 0xFF
        push(0x1659, hi)
        push(0x1671, lo)
    if spell and n >= 0xDBB:
        new = []
        for i in range(64):
            v = prg[0x0D7B + i]
            new.append(0 if v == 0 else variation(v, spell, table_draw(seed, K_SPELL, i), 240))
        push(0x0D7B, new)
    if pal in (1, 2):
        def step(key):
            return table_draw(seed, K_PAL, key) % 11

        r0 = step(0)
        for bank, addr in HERO_PLACES:
            if bank == 7:
                off = fixed(n, addr)
            else:
                off = bank * 0x4000 + (addr & 0x3FFF)
            if off + 3 > n or bytes(prg[off:off + 3]) != b"\x18\x36\x2a":
                continue
            push(off, [recolour(c, r0) for c in prg[off:off + 3]])

        def block(off, key):
            if off + 16 <= n:
                r = step(key)
                push(off, [recolour(c, r) for c in prg[off:off + 16]])

        for b in ([4, 5] if pal == 1 else [1, 2, 3, 4, 5]):
            for j in range(9):
                block(b * 0x4000 + 0x0E + 16 * j, (b * 16 + j) | 0x100)
        for i in range(6):
            block(0x10470 + 16 * i, i | 0x200)
        if n >= 0x144E0:
            block(0x144D0, 0x210)
        if pal == 2:
            block(fixed(n, 0xC45B), 0x300)
    return out


HERO_PLACES = (
    [(0, 0xA84A)]
    + [(1, a) for a in (0x809F, 0x80AF, 0x80BF, 0x80CF)]
    + [(2, a) for a in (0x809F, 0x80AF, 0x80BF, 0x80CF)]
    + [(3, a) for a in (0x809F, 0x80AF, 0x80BF, 0x80CF, 0x80DF)]
    + [(4, a) for a in (0x809F, 0x80AF, 0x80BF, 0x80CF)]
    + [(5, a) for a in (0x809F, 0x80AF, 0x80BF, 0x80CF)]
    + [(7, 0xC454), (7, 0xC46C)]
)
assert len(HERO_PLACES) == 24

NEEDS = [0x00, 0x00, 0x42, 0x06, 0x0E, 0xDE, 0x01, 0x5C]


def reachable(pl, owned):
    reached = 0
    while True:
        progress = False
        for i in range(8):
            if reached >> i & 1:
                continue
            if owned & NEEDS[i] == NEEDS[i]:
                reached |= 1 << i
                owned |= 1 << pl[i]
                progress = True
        if not progress or reached == 0xFF:
            return reached == 0xFF


def placement(seed, start_items, shuffle=True):
    """The placement and whether an attempt succeeded."""
    ident = list(range(8))
    if not shuffle:
        return ident, True
    owned = start_items & 0xFF
    movable = [i for i in range(8) if not owned >> i & 1]
    s = F((F(((seed ^ K_ITEMS) + G) & M64) + G) & M64)
    for _ in range(4096):
        sh = list(movable)
        for n in range(len(sh), 1, -1):
            s = (s + G) & M64
            j = F(s) % n
            sh[n - 1], sh[j] = sh[j], sh[n - 1]
        pl = list(ident)
        for i, m in enumerate(movable):
            pl[m] = sh[i]
        if reachable(pl, owned):
            return pl, True
    return ident, False


def synthetic_prg(length, x, skip_place=None):
    """LCG bytes, Hero's colours at the palette places, a few zero costs."""
    prg = bytearray(length)
    for i in range(length):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        prg[i] = (x >> 16) & 0xFF
    for bank, addr in HERO_PLACES:
        if (bank, addr) == skip_place:
            continue
        off = fixed(length, addr) if bank == 7 else bank * 0x4000 + (addr & 0x3FFF)
        prg[off:off + 3] = b"\x18\x36\x2a"
    # Level costs: magic's first cost 0, life's fourth 0.
    for i in (8, 16 + 3):
        prg[0x1659 + i] = 0
        prg[0x1671 + i] = 0
    return prg


CASES = [
    ("seed 0x0123456789ABCDEF, 128 KiB",
     dict(seed=0x0123456789ABCDEF, hp=25, dmg=-25, xp=10, lvl=7, spell=-13, pal=1, items=0x0000),
     128 * 1024, 1, (3, 0x80DF)),
    ("seed 0xFEDCBA9876543210, 256 KiB",
     dict(seed=0xFEDCBA9876543210, hp=-40, dmg=1, xp=-1, lvl=-25, spell=25, pal=2, items=0x0081),
     256 * 1024, 2, None),
]


def main():
    lines = []
    for name, opts, length, x, skip in CASES:
        prg = synthetic_prg(length, x, skip)
        pl, _ = placement(opts["seed"], opts["items"])
        lines.append(f"case {name}")
        lines.append("placement " + " ".join(str(v) for v in pl))
        for off, data in patches(prg, opts):
            lines.append(f"patch {off:05X} {data.hex().upper()}")
    # The shuffle of all eight items for seeds 1 to 64; the last line names the
    # seeds among them that reach no placement in 4096 attempts (identity too).
    failed = []
    for seed in range(1, 65):
        pl, ok = placement(seed, 0)
        lines.append(f"seed {seed}: " + " ".join(str(v) for v in pl))
        if not ok:
            failed.append(seed)
    lines.append("unreachable " + " ".join(str(v) for v in failed))
    with open("enh_rando_golden.txt", "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
