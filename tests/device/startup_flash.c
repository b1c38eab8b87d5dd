// SPDX-License-Identifier: MIT
/* Start-up for a board whose program runs from flash (the microbit's
 * Cortex-M0): the vector table, a reset handler that copies .data from flash
 * and clears .bss before main, and the fault handler that ends the run.
 *
 * The reader is compiled here with -fsanitize=alignment trapping (a UDF
 * instruction), so that a misaligned access is caught in the C code that
 * makes it, whatever the core or emulator does with the load itself.  To
 * prove that check live, main's caller makes one misaligned load
 * (alignment_probe.c, compiled with the same check) after the run: the
 * check's trap must come, and the fault handler then exits with main's
 * status.  A fault at any other time, or a fault at the probe that is not
 * the check's UDF (the core faulting on the load itself), fails the run. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern char __stack_top[], __data_start[], __data_end[], __data_load[], __bss_start__[],
    __bss_end__[];
extern void initialise_monitor_handles(void); /* newlib's semihosting stdio */
extern int main(void);

static volatile int expect_trap;
static volatile int main_status;

uint32_t alignment_probe_load(const void *p); /* alignment_probe.c */

void reset_handler(void) {
  static uint32_t words[2];
  memcpy(__data_start, __data_load, (size_t)(__data_end - __data_start));
  memset(__bss_start__, 0, (size_t)(__bss_end__ - __bss_start__));
  initialise_monitor_handles();
  main_status = main();
#ifndef FIRMWARE_ALIGNMENT_PROBE
  exit(main_status);
#endif
  printf("# alignment check: a misaligned load next must trap\n");
  fflush(stdout);
  expect_trap = 1;
  (void)alignment_probe_load((const unsigned char *)words + 1);
  printf("FAIL the misaligned load did not trap: the alignment check is not live\n");
  exit(1);
}

/* The fault, with the frame the core stacked (r0-r3, r12, lr, pc, xpsr). */
void fault_report(const uint32_t *frame);
void fault_report(const uint32_t *frame) {
  const uint16_t insn = *(const uint16_t *)(uintptr_t)(frame[6] & ~1u);
  if (expect_trap && (insn & 0xFF00u) == 0xDE00u) { /* UDF: the check's trap */
    printf("# alignment check trapped\n");
    fflush(stdout);
    _exit(main_status);
  }
  if (expect_trap)
    printf("FAIL the misaligned load faulted in the core, not in the alignment check\n");
  else
    printf("FAIL a fault during the run at pc 0x%08lx (an alignment trap in the reader?)\n",
           (unsigned long)frame[6]);
  fflush(stdout);
  _exit(1);
}

/* Hands the stacked frame (on the main stack: no thread stack here) on. */
__attribute__((naked)) void fault_handler(void) {
  __asm__ volatile("mrs r0, msp\n\tbl fault_report");
}

typedef union vector {
  const void *stack;
  void (*handler)(void);
} vector;

/* Stack top, reset, NMI, HardFault (every fault on a Cortex-M0). */
__attribute__((section(".vectors"), used)) static const vector vectors[4] = {
    {.stack = __stack_top},
    {.handler = reset_handler},
    {.handler = fault_handler},
    {.handler = fault_handler},
};
