// SPDX-License-Identifier: MIT
/* The two words a Cortex-M core reads at reset: the initial stack pointer and
 * the reset handler, here newlib's _start (it clears .bss, asks the debugger
 * over semihosting for the heap and stack, and calls main). */
extern char __stack_top[];
extern void _start(void);

typedef union vector {
  const void *stack;
  void (*handler)(void);
} vector;

__attribute__((section(".vectors"), used)) static const vector vectors[2] = {
    {.stack = __stack_top},
    {.handler = _start},
};
