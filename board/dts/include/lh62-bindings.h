/* Constants the board's device tree uses, with the values the kernel's
 * bindings give them. Kept here so the tree builds from this repository alone. */
#ifndef LH62_BINDINGS_H
#define LH62_BINDINGS_H

/* GPIO specifier flags (second cell of a two-cell GPIO reference) */
#define GPIO_ACTIVE_HIGH	0
#define GPIO_ACTIVE_LOW		1

/* MIPS GIC interrupt specifier: kind, number, trigger */
#define GIC_SHARED		0
#define GIC_LOCAL		1
#define IRQ_TYPE_NONE		0
#define IRQ_TYPE_LEVEL_HIGH	4

/* Linux input event code of the reset button */
#define KEY_RESTART		0x198

#endif
