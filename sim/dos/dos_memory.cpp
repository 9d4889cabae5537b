// DOS memory blocks: a chain of memory control blocks in conventional memory, from
// kFirstMcbSegment to the end of the board's conventional memory. Each MCB is one
// paragraph: signature ('M', or 'Z' for the last), owner (0 free, else the PSP of
// the owner), size in paragraphs (not counting the MCB), and from DOS 4 on the
// owner's name at offset 8. Allocation is first fit, DOS's default strategy; free
// blocks that follow each other are joined when a search passes them, as DOS does.
#include <cstring>

#include "sim/dos/dos_internal.h"

namespace pcsim {

namespace {

constexpr uint16_t kMcbSignature = 0, kMcbOwner = 1, kMcbSize = 3, kMcbName = 8;

}  // namespace

namespace {

struct Mcb {
    uint16_t segment;
    uint8_t signature;
    uint16_t owner;
    uint16_t size;
    uint16_t next() const { return uint16_t(segment + size + 1); }
    bool last() const { return signature == kMcbLast; }
};

struct Chain {
    DosServices::State& s;
    uint16_t end;  // first paragraph past conventional memory

    Mcb read(uint16_t seg) {
        return Mcb{seg, *s.at(seg, kMcbSignature), s.word(seg, kMcbOwner), s.word(seg, kMcbSize)};
    }
    void write(const Mcb& b) {
        *s.at(b.segment, kMcbSignature) = b.signature;
        s.set_word(b.segment, kMcbOwner, b.owner);
        s.set_word(b.segment, kMcbSize, b.size);
    }
    bool valid(const Mcb& b) {
        if (b.signature != kMcbMiddle && b.signature != kMcbLast) return false;
        uint32_t next = uint32_t(b.segment) + b.size + 1;
        return b.last() ? next <= end : next < end;
    }
    // Joins the free blocks that directly follow a free block `b`.
    bool merge_following(Mcb& b) {
        while (!b.last()) {
            Mcb n = read(b.next());
            if (!valid(n)) return false;
            if (n.owner != kMcbFree) break;
            b.size = uint16_t(b.size + n.size + 1);
            b.signature = n.signature;
        }
        write(b);
        return true;
    }
    // Splits `b` so that it keeps `paragraphs`; the rest becomes a free block.
    void split(Mcb& b, uint16_t paragraphs) {
        if (b.size <= paragraphs) return;
        Mcb rest{uint16_t(b.segment + paragraphs + 1), b.signature, kMcbFree, uint16_t(b.size - paragraphs - 1)};
        b.signature = kMcbMiddle;
        b.size = paragraphs;
        write(rest);
        write(b);
    }
};

Chain chain_of(DosServices::State& s) {
    uint32_t end = s.m.memory().conventional_bytes() / 16;
    if (end > kConventionalEnd / 16) end = kConventionalEnd / 16;
    return Chain{s, uint16_t(end)};
}

}  // namespace

void DosServices::State::init_memory() {
    Chain c = chain_of(*this);
    c.write(Mcb{kFirstMcbSegment, kMcbLast, kMcbFree, uint16_t(c.end - kFirstMcbSegment - 1)});
}

uint16_t DosServices::State::allocate(uint16_t paragraphs, uint16_t owner, uint16_t* segment, uint16_t* largest) {
    Chain c = chain_of(*this);
    uint16_t best = 0;
    uint16_t seg = kFirstMcbSegment;
    for (int guard = 0; guard < 0x10000; ++guard) {
        Mcb b = c.read(seg);
        if (!c.valid(b)) return doserr::kMcbDestroyed;
        if (b.owner == kMcbFree) {
            if (!c.merge_following(b)) return doserr::kMcbDestroyed;
            if (b.size >= paragraphs) {
                c.split(b, paragraphs);
                b.owner = owner;
                c.write(b);
                std::memset(at(b.segment, kMcbName), 0, 8);
                *segment = uint16_t(b.segment + 1);
                return 0;
            }
            if (b.size > best) best = b.size;
        }
        if (b.last()) break;
        seg = b.next();
    }
    *largest = best;
    return doserr::kInsufficientMemory;
}

// Finds the MCB of the block at `segment` in the chain (a segment that is not the
// start of a block is refused, as DOS refuses it: error 9).
static uint16_t find_block(Chain& c, uint16_t segment, Mcb* out) {
    uint16_t seg = kFirstMcbSegment;
    for (int guard = 0; guard < 0x10000; ++guard) {
        Mcb b = c.read(seg);
        if (!c.valid(b)) return doserr::kMcbDestroyed;
        if (b.segment + 1 == segment) {
            *out = b;
            return 0;
        }
        if (b.last() || b.segment >= segment) break;
        seg = b.next();
    }
    return doserr::kInvalidBlock;
}

uint16_t DosServices::State::free_block(uint16_t segment) {
    Chain c = chain_of(*this);
    Mcb b;
    if (uint16_t e = find_block(c, segment, &b)) return e;
    b.owner = kMcbFree;
    c.write(b);
    return 0;
}

uint16_t DosServices::State::resize(uint16_t segment, uint16_t paragraphs, uint16_t* largest) {
    Chain c = chain_of(*this);
    Mcb b;
    if (uint16_t e = find_block(c, segment, &b)) return e;
    // The free blocks that follow are joined to this one first (DOS 2.1-6.0).
    uint32_t available = b.size;
    Mcb end = b;
    while (!end.last()) {
        Mcb n = c.read(end.next());
        if (!c.valid(n)) return doserr::kMcbDestroyed;
        if (n.owner != kMcbFree) break;
        available += n.size + 1u;
        end = n;
    }
    b.size = uint16_t(available);
    b.signature = end.signature;
    c.write(b);
    if (paragraphs > available) {
        // DOS leaves the block as large as it can be and says how large that is.
        *largest = uint16_t(available);
        return doserr::kInsufficientMemory;
    }
    c.split(b, paragraphs);
    return 0;
}

void DosServices::State::free_owned(uint16_t owner) {
    Chain c = chain_of(*this);
    uint16_t seg = kFirstMcbSegment;
    for (int guard = 0; guard < 0x10000; ++guard) {
        Mcb b = c.read(seg);
        if (!c.valid(b)) return;
        if (b.owner == owner) {
            b.owner = kMcbFree;
            c.write(b);
        }
        if (b.last()) return;
        seg = b.next();
    }
}

void DosServices::State::memory(Regs& r) {
    switch (r.ah) {
        case dosfn::kAllocate: {
            uint16_t segment = 0, largest = 0;
            uint16_t e = allocate(r.bx, psp ? psp : kMcbOwnerDos, &segment, &largest);
            if (e) {
                set_error(r, e);
                if (e == doserr::kInsufficientMemory) r.bx = largest;
                return;
            }
            r.ax = segment;
            return clear_cf(r);
        }
        case dosfn::kFree: {
            if (uint16_t e = free_block(r.es)) return set_error(r, e);
            return clear_cf(r);
        }
        case dosfn::kResize: {
            uint16_t largest = 0;
            uint16_t e = resize(r.es, r.bx, &largest);
            if (e) {
                set_error(r, e);
                if (e == doserr::kInsufficientMemory) r.bx = largest;
                return;
            }
            // The PSP keeps the first paragraph past the program's memory.
            if (psp && r.es == psp) set_word(psp, psp::kMemoryTop, uint16_t(psp + r.bx));
            return clear_cf(r);
        }
        default:
            m.note_unsupported(0x21, r);
            return set_error(r, doserr::kInvalidFunction);
    }
}

}  // namespace pcsim
