// The interrupt controllers (8259A) and the timer's IRQ 0.
#pragma once
#include <stdint.h>

#include "sim/board/ports.h"

namespace pcsim {

class Machine;

constexpr uint16_t kPortPicMasterCommand = 0x20;
constexpr uint16_t kPortPicMasterMask = 0x21;
constexpr uint16_t kPortPicSlaveCommand = 0xA0;
constexpr uint16_t kPortPicSlaveMask = 0xA1;

// The timer's channel 0 counts 65,536 input clocks between two rising edges of
// its output, IRQ 0: about 18.2 times a second, 54.925 ms apart.
constexpr uint64_t kTimerTickClocks = 65536;

// The two interrupt controllers (ports 20h/21h, A0h/A1h), as an 8259A behaves:
// an edge on an IR line sets its bit in the request register (IRR) — one edge
// pending at most; a request not masked in the IMR and of higher priority than
// every level in service (ISR) interrupts the processor; the acknowledge moves it
// from IRR to ISR, and an end-of-interrupt command (non-specific: the highest
// level in service; specific: the named one) clears it again, unless ICW4 chose
// automatic EOI. OCW3 selects whether port 20h reads IRR or ISR; ICW1 starts
// the initialization sequence (ICW2 sets the vector base, ICW3 and ICW4 follow
// when ICW1 asks for them), which clears the IMR and the ISR. Priorities are
// fixed, IR0 highest; rotation, special mask and poll modes are not modelled.
//
// The only line that rises is the master's IR0, from timer channel 0, on a
// fixed schedule from power-on (channel 0 at its BIOS setting, divisor 65,536;
// reprogramming channel 0 does not change the rate).
class Pic : public PortDevice {
public:
    explicit Pic(Machine& m);
    uint32_t in(uint16_t port, int size) override;
    void out(uint16_t port, uint32_t value, int size) override;

    // Raises IRQ 0 if a tick of the timer has passed by `now_ns`.
    void catch_up(uint64_t now_ns);
    // A BIOS or DOS service took simulated time from from_ns to to_ns. On a PC
    // those services run with interrupts enabled (the diskette service waits for
    // its IRQ 6 with IF set, DOS's dispatcher enables interrupts, the keyboard
    // wait loops with them on), so every tick that fell due meanwhile reaches
    // the INT 08h handler when the controller lets IRQ 0 through. pcsim runs the
    // service at once: those ticks are owed, and each is raised again as soon as
    // the one before it has been acknowledged, so none is lost.
    void service_took(uint64_t from_ns, uint64_t to_ns);
    // The vector of the request that would interrupt a processor with IF set
    // now, or -1.
    int pending_vector() const;
    // The processor's acknowledge: the pending request goes in service; returns
    // its vector.
    uint8_t acknowledge();
    // When the timer's next tick is due.
    uint64_t next_tick_ns() const { return next_tick_ns_; }
    // Simulated time from which the processor should look again: now while a
    // request waits only for IF, else the next tick (what the ports change
    // resets it to now). Read by the CPU emulator for every block.
    const uint64_t& attention_ns() const { return attention_ns_; }
    // Whether IRQ 0 can reach the processor once it rises (not masked, nothing
    // of its priority in service): a halted processor waits for it.
    bool timer_can_interrupt() const;

    struct Chip {
        uint8_t imr = 0, irr = 0, isr = 0;
        uint8_t base = 0;
        bool read_isr = false;  // OCW3: port 20h/A0h reads ISR instead of IRR
        bool auto_eoi = false;
        int init_step = 0;      // initialization words still expected: 2, 3, 4
        bool needs_icw3 = false, needs_icw4 = false;
    };
    Chip master, slave;
    uint8_t& master_mask = master.imr;
    uint8_t& slave_mask = slave.imr;

private:
    void command(Chip& c, uint8_t value);
    void data(Chip& c, uint8_t value);
    static int highest_request(const Chip& c);
    void update_attention();
    uint64_t ticks_ = 0;  // ticks raised or passed so far
    uint64_t owed_ = 0;   // ticks of a service's time still to be raised
    uint64_t next_tick_ns_ = 0;
    uint64_t attention_ns_ = 0;
};

// Simulated time of the timer's tick number k (counted from 1 at power-on).
uint64_t timer_tick_ns(uint64_t k);

}  // namespace pcsim
