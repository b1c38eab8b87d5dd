/* Start-up for a board whose program runs from flash (the microbit's
 * Cortex-M0): the vector table, a reset handler that copies .data from flash
 * and clears .bss before main, and the fault handler that ends the run.
 *
 * The reader is compiled here with -fsanitize=alignment trapping, because
 * the emulated core does not fault on an unaligned word load as the silicon
 * does.  To prove that check live, main's caller makes one misaligned load
 * (alignment_probe.c, compiled with the same check) after the run: the trap must come, and the
 * fault handler then exits with main's status.  A fault at any other time
 * fails the run. */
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

void fault_handler(void) {
  if (expect_trap) {
    printf("# alignment check trapped\n");
    fflush(stdout);
    _exit(main_status);
  }
  printf("FAIL a fault during the run (an alignment trap in the reader?)\n");
  fflush(stdout);
  _exit(1);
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
