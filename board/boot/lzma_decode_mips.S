# boot_lzma_decode for the boot stage: the LZMA symbol loop in MIPS32r2.
# The host build runs the same algorithm from lzma_decode.cc (the unit tests
# and the fuzz target run that one); tests/lzma_board_test holds this one to
# it under qemu-mipsel: the same output, length and status for any input,
# well-formed or not.
#
# Register plan (of the coder only rep2, rep3 and the exhausted flag live in
# the frame):
#   s0  probs               s4  code             fp  loop limit: out_end, or
#   s1  in (next byte)      s5  out                  out once the input ran out
#   s2  in_end              s6  outp (next out)
#   s3  range               s7  out_end - 7      v1  state << 6 (byte offset of
#   t8  rep0   t9  rep1                              the state's is-match words)
#   gp  pos_state << 2 from a symbol's start to its length, then the length
#   a0  lc + 2              a2  pos-state mask << 2
#   a1  literal coder mask << 10   a3  &probs[literal coders]
#   t0  range check and byte taking; ra their link (bgezal writes it)
#   t2 prob, t3 bound, t4 1 for a 0, t5 step, t6 &prob, t7 tree path << 2
#   (pos between symbols), v0 tree base; t1 a tree's return (lit_done for
#   a literal), else a count or a distance; at the match byte, the length's
#   kind (1 new, 0 repeat) or a reverse tree's mask.
# Probability indexes are byte offsets throughout (a tree path is kept
# times 4), so no bit decode shifts an index.
#
# How it runs:
# - Every adaptive bit is the same 14 (a 0) or 16 (a 1) instructions with
#   the range check, plus 7 when it takes a byte: the check's delay slot
#   loads the probability, a 1 leaves the straight line for a few
#   instructions (.subsection 1) and comes back, or adapts just before its
#   target. A 0 adapts as p - ((p - 2017) >> 5) (arithmetic), which is
#   p + ((2048 - p) >> 5) without a constant register.
# - Literals run eight unrolled steps of LIT_STEP bytes each. The length and
#   slot trees run the last 3, 6 or 8 of them, called with jalr (t1 the
#   return; a literal has t1 = lit_done). A literal after a
#   match runs a loop of its own while the decoded bits agree with the match
#   byte, then jumps into the steps at the bit it has reached.
# - The rarer decisions take their byte through take_byte, the rarest
#   (a repeat's second and third choice, a length's second) are bit_rare.
# - Running out of input: the byte taking compares in with in_end (bgezal
#   on in - in_end); the handler feeds zero bytes from the frame, raises
#   the flag and makes the current symbol the last (the limit one past
#   outp), so no byte beyond
#   in_end is read and the result is the data error, as in the C++ source.
# - A match copies 8 bytes a round (lwl/lwr, swl/swr; the last round
#   stops after one word if that was enough) when its distance is 4 or
#   more and the output has room for 7 bytes more, which later symbols
#   overwrite; else byte by byte, cut at out_end.
# - Reverse trees: the align tree runs the last four steps and reads its
#   path backwards from reversed4; the special positions (1 to 5 bits) have
#   a loop of their own that gathers the bits in gp as it goes.
#
# What each step gave, in guest instructions on the real kernel (16.7 MB out
# of a 4.9 MB stream, lc 1 lp 2 pb 2), counted under qemu-mipsel, less a run
# that only reads and allocates; liblzma (Debian's mipsel build, its decoder
# and its copies) takes 1474.5 M on the same run, and the ratio is its count
# over ours:
# - The C++ source at -Os with three leaf routines (one bit, one bit tree,
#   direct bits; coder state in reserved registers): 1723.6 M, 0.855 of
#   liblzma's speed.
# - This file, bit decodes inline, rarer decisions taking their byte through
#   take_byte, words copied where the distance allows: 1140.9 M (1.292).
# - The rarest decisions (a repeat's second and third choice, a length's
#   second) through one routine, bit_rare (124 bytes less); direct bits two
#   a round, gathered complemented (no inversion per bit); matches copied 8
#   bytes a round: 1137.5 M.
# - The copy's checks folded: a repeat's distance is not checked again
#   (only at pos 0 can it reach back too far), one branch for "too near the
#   end or closer than 4": 1124.8 M (1.311).
# - The length and slot trees run the literal's unrolled steps (entered at
#   the step that leaves their bit count, called with jalr, t1 = 0 for a
#   literal): 1117.1 M and 244 bytes less than two tree loops of their own.
# - The more frequent decisions adapt a 1 just before their target rather
#   than out of line with a branch back; the copy's end tests for the next
#   symbol itself; the literal steps' entry after a mismatch is kept in the
#   frame: 1110.2 M (1.328).
# - The first symbol decoded before the loop (pos 0: a literal has coder 0),
#   so the loop's literals load their previous byte unchecked: 1105.6 M
#   (1.334).
# - The tree entries kept in the frame, the slot's "less 64" done in the
#   return's delay slot (lengths add 64 to their base), a mismatch at the
#   eighth bit entering lit_last's delay slot instead of a test of its own:
#   1099.5 M (1.341).
# - A literal after a match decodes each bit in one of two copies, by the
#   match byte's bit, each knowing which decoded bit differs (no test of
#   the match bit after the decode): 1094.9 M (1.347), 96 bytes more.
# - The align tree through the last four steps, its path reversed by a
#   16-byte table (the special positions keep the reverse tree loop):
#   1088.8 M (1.354), 52 bytes more.
# - The steps' end returns through t1 for literals too (lit_done from the
#   frame), so a tree's return is one jump; the slot comes back as 64 +
#   slot. The matched literal's bit is the sign of its register (no mask
#   per bit). The literal coder as (pos << 8 | prev) << (lc + 2) (ins,
#   the mask times 0x100 words): 1070.8 M (1.377).
# - The pos_state (times 4) kept in gp from the symbol's start for the
#   repeat's long bit and the length coder; the slot's length state as
#   min(len, 5) with the bias in the offset: 1063.8 M (1.386).
# - Direct bits take their byte inline (40 bytes); the slot's top two
#   bits shifted only for the reverse tree, which now runs in line and
#   jumps to the distance's end, so the far distances (direct bits and
#   align) fall through to it: 1057.3 M (1.395).
# - Running out of input sets the loop limit one past the current byte
#   (not back to out), so a literal's end tests the limit with one bne;
#   start-up checks the flag once after the range decoder's five bytes:
#   1055.0 M (1.398).
# - The length's low coder falls into the tree call (mid and high out of
#   its way), the copy's source one back folded into the offsets, the
#   reverse tree's end past the end-marker test: 1050.6 M (1.404).
# - Of a matched literal's two ways to differ, the more frequent (a 1
#   after match bit 0) falls into the jump to the steps: 1050.1 M.
# - The eighth step's 1 returns from where it adapts (no jump back to
#   lit_last): 1047.5 M (1.408), 4 bytes more.
# - The copy's round leaves after its first word when no more than 4
#   bytes were left (three copies in four on the kernel): 1044.1 M (1.412),
#   8.8 M stores fewer; the steps' addresses set up from one base, 16
#   bytes less.
# - A new match falls into the length and a repeat jumps to it (new
#   distances are the more frequent): 1043.8 M (1.413).
# This file is 3184 bytes of the boot stage's 5648 (start-up's two-part
# copy included). Of the rest, about 48 M adaptive bits at 14-16
# instructions and 7.7 M direct bits at 9 are the floor of this way of
# decoding; the remaining quarter is spread over the literal's set-up, the
# matched literal's loop, the copy and the reverse trees, and unrolling
# those further would not fit 5660 bytes.

#define PROB_LIT    7384        /* 1846 words: the literal coders' offset */
#define IS_REP      768         /* 192 words */
#define IS_REP_G0   816
#define IS_REP_G1   864
#define IS_REP_G2   912
#define IS_REP0_LONG 960
#define POS_SLOT    1728        /* 432 words */
#define SPEC_POS    2752        /* 688 words */
#define ALIGN       3208        /* 802 words */
#define LEN_MATCH   3272        /* 818 words */
#define LEN_REP     5328        /* 1332 words */
#define LEN_LOW     8           /* within a length coder: 2 words */
#define LEN_MID     520         /* 130 words */
#define LEN_HIGH    1032        /* 258 words */

#define ST_LIT      448         /* state 7 << 6: below it, after a literal */
#define LIT_STEP    84          /* bytes of one unrolled literal step */
#define LIT_TREE3   (lit_bits + 5 * LIT_STEP)   /* the last 3 steps: a 3-bit tree */
#define LIT_TREE6   (lit_bits + 2 * LIT_STEP)
#define LIT_TREE4   (lit_bits + 4 * LIT_STEP)

# Frame: the callee-saved registers, then the decoder's few words.
#define F_S0        0
#define F_FP        32
#define F_GP        36
#define F_RA        40
#define F_EXH       44          /* the input ran out */
#define F_ZERO      48          /* zero bytes fed after the input end */
#define F_REP2      52
#define F_REP3      56
#define F_LEN       60          /* the length while a long distance decodes */
#define F_STEPS     64          /* where a literal after a match goes on */
#define F_TREE3     68          /* LIT_TREE3 and LIT_TREE6 */
#define F_TREE6     72
#define F_TREE4     76
#define F_LITDONE   80          /* a literal's return from the steps */
#define FRAME       88
#define A_OUT_SIZE  (FRAME + 16)
#define A_OUT_LEN   (FRAME + 20)

	.set	noreorder
	.set	noat
	.set	nomacro

# Range below 2^24: shift in the next byte. The caller's branch to 1f sits
# before this, its delay slot loading the probability.
.macro	TAKE_BYTE
	subu	$t0, $s1, $s2
	bgezal	$t0, exhausted
	 sll	$s3, $s3, 8
	lbu	$t0, 0($s1)
	addiu	$s1, $s1, 1
	sll	$s4, $s4, 8
	or	$s4, $s4, $t0
.endm

# The bound into t3 and t4 = 1 for a 0, the probability in t2.
.macro	LOAD_BOUND_REST
	srl	$t3, $s3, 11
	mul	$t3, $t3, $t2
	sltu	$t4, $s4, $t3
.endm

# Normalise and load the probability at \off($t6) into t2, then the bound
# into t3 and t4 = 1 for a 0.
.macro	LOAD_BOUND off, cold=0
	srl	$t0, $s3, 24
	bnez	$t0, .Lnorm\@
	 lw	$t2, \off($t6)
	.if \cold
	bal	take_byte
	 subu	$t0, $s1, $s2
	.else
	TAKE_BYTE
	.endif
.Lnorm\@:
	LOAD_BOUND_REST
.endm

# A 0: range = bound, probability up (the delay slot before it is the
# caller's). A 1 is the caller's code in .subsection 1.
.macro	ADAPT_0 off, step=1
	.if \step
	addiu	$t5, $t2, -2017
	.endif
	move	$s3, $t3
	sra	$t5, $t5, 5
	subu	$t2, $t2, $t5
	sw	$t2, \off($t6)
.endm

.macro	ADAPT_1 off
	subu	$s3, $s3, $t3
	subu	$s4, $s4, $t3
	srl	$t5, $t2, 5
	subu	$t2, $t2, $t5
.endm

# One decision at \off($t6): falls through on a 0, goes to \one on a 1.
# With near, the 1 adapts in ONE_AT just before \one, which nothing falls
# into.
.macro	BIT off, one, cold=1, near=0
	LOAD_BOUND \off, \cold
	.if \near
	beqz	$t4, .L\one\()_adapt
	.else
	beqz	$t4, .Lone\@
	.endif
	 addiu	$t5, $t2, -2017         # for a 0; a 1 overwrites it
	ADAPT_0 \off, 0
	.if \near == 0
	.subsection 1
.Lone\@:
	ADAPT_1 \off
	b	\one
	 sw	$t2, \off($t6)
	.subsection 0
	.endif
.endm

.macro	ONE_AT off, one
.L\one\()_adapt:
	ADAPT_1 \off
	sw	$t2, \off($t6)
\one:
.endm

# One step of a literal: tree base v0, path t7. The last one's 1 returns
# from there, as lit_last does.
.macro	LIT_BIT last=0
	addu	$t6, $v0, $t7
	LOAD_BOUND 0
	beqz	$t4, .Lone\@
	 sll	$t7, $t7, 1
	ADAPT_0 0
.Lnext\@:
	.subsection 1
.Lone\@:
	ADAPT_1 0
	sw	$t2, 0($t6)
	.if \last
	addiu	$t7, $t7, 4
	jr	$t1
	 srl	$t7, $t7, 2
	.else
	b	.Lnext\@
	 addiu	$t7, $t7, 4
	.endif
	.subsection 0
.endm

# A bit of probability one half into gp, complemented.
.macro	DIRECT_BIT check=1
	.if \check
	srl	$t0, $s3, 24
	.endif
	bnez	$t0, .Lnorm\@
	 sll	$gp, $gp, 1
	TAKE_BYTE
.Lnorm\@:
	srl	$s3, $s3, 1
	sltu	$t4, $s4, $s3
	subu	$t5, $s4, $s3
	movz	$s4, $t5, $t4           # a 1: code -= range
	or	$gp, $gp, $t4
.endm

# A bit tree at v0 up to the path limit t1 (times 4): the path in t7. With
# \rev, the bits also go into gp least significant first (mask at).
.macro	TREE rev=0
	li	$t7, 4
	addu	$t6, $v0, $t7
.Lstep\@:
	LOAD_BOUND 0, \rev
	beqz	$t4, .Lone\@
	 sll	$t7, $t7, 1
	ADAPT_0 0
	.if \rev
	sll	$at, $at, 1
	.endif
	sltu	$t5, $t7, $t1
	bnez	$t5, .Lstep\@
	 addu	$t6, $v0, $t7
	.subsection 1
.Lone\@:
	ADAPT_1 0
	sw	$t2, 0($t6)
	.if \rev
	or	$gp, $gp, $at
	sll	$at, $at, 1
	.endif
	addiu	$t7, $t7, 4
	sltu	$t5, $t7, $t1
	bnez	$t5, .Lstep\@
	 addu	$t6, $v0, $t7
	b	.Ldone\@
	 nop
	.subsection 0
.Ldone\@:
.endm

	.section .text.boot_lzma_decode, "ax"
	.globl	boot_lzma_decode
	.ent	boot_lzma_decode
	.type	boot_lzma_decode, @function
# int boot_lzma_decode(const boot_lzma_props* props, const uint8_t* in,
#     const uint8_t* in_end, uint8_t* out, uint32_t out_size, uint32_t* out_len)
boot_lzma_decode:
	addiu	$sp, $sp, -FRAME
	sw	$s0, F_S0 + 0($sp)
	sw	$s1, F_S0 + 4($sp)
	sw	$s2, F_S0 + 8($sp)
	sw	$s3, F_S0 + 12($sp)
	sw	$s4, F_S0 + 16($sp)
	sw	$s5, F_S0 + 20($sp)
	sw	$s6, F_S0 + 24($sp)
	sw	$s7, F_S0 + 28($sp)
	sw	$fp, F_FP($sp)
	sw	$gp, F_GP($sp)
	sw	$ra, F_RA($sp)
	sw	$zero, F_EXH($sp)
	sw	$zero, F_ZERO($sp)
	sw	$zero, F_REP2($sp)
	sw	$zero, F_REP3($sp)
	lui	$t4, %hi(lit_bits)
	addiu	$t4, $t4, %lo(lit_bits)
	addiu	$t0, $t4, 29 * LIT_STEP + 4
	sw	$t0, F_STEPS($sp)
	addiu	$t0, $t4, LIT_TREE3 - lit_bits
	sw	$t0, F_TREE3($sp)
	addiu	$t0, $t4, LIT_TREE6 - lit_bits
	sw	$t0, F_TREE6($sp)
	addiu	$t0, $t4, LIT_TREE4 - lit_bits
	sw	$t0, F_TREE4($sp)
	addiu	$t0, $t4, lit_done - lit_bits
	sw	$t0, F_LITDONE($sp)

	lw	$t1, 0($a0)             # lc
	lw	$t2, 4($a0)             # lp
	lw	$t3, 8($a0)             # pb
	lw	$s0, 12($a0)            # probs
	move	$s1, $a1
	move	$s2, $a2
	move	$s5, $a3
	move	$s6, $a3
	lw	$t4, A_OUT_SIZE($sp)
	addu	$fp, $a3, $t4
	addiu	$s7, $fp, -7
	li	$t4, 1
	sllv	$a2, $t4, $t3
	addiu	$a2, $a2, -1
	sll	$a2, $a2, 2             # pos-state mask, times 4
	addu	$t2, $t2, $t1
	sllv	$a1, $t4, $t2
	addiu	$a1, $a1, -1
	sll	$a1, $a1, 10            # literal coder mask, times 0x100 words
	addiu	$a0, $t1, 2             # lc + 2
	addiu	$a3, $s0, PROB_LIT
	move	$v1, $zero
	move	$t8, $zero
	move	$t9, $zero

	# The range decoder's five start bytes (the first one shifts out).
	li	$s3, -1
	move	$s4, $zero
	li	$t1, 5
1:	subu	$t0, $s1, $s2
	bgezal	$t0, exhausted
	 addiu	$t1, $t1, -1
	lbu	$t0, 0($s1)
	addiu	$s1, $s1, 1
	sll	$s4, $s4, 8
	bnez	$t1, 1b
	 or	$s4, $s4, $t0

	lw	$t0, F_EXH($sp)         # not the limit after a symbol here
	bnez	$t0, finish
	 sltu	$t0, $s6, $fp
	beqz	$t0, finish
	 move	$t6, $s0                # &is_match[0][0]
	# The first symbol: pos 0, state 0, and a literal has coder 0 (there is
	# no previous byte), so the loop's literals always have one.
	move	$gp, $zero
	BIT	0, match, 1, 1
	move	$v0, $a3
	li	$t7, 4
	b	lit_bits
	 lw	$t1, F_LITDONE($sp)

# ---- one symbol per round; t7 = pos (1 or more) --------------------------
symbol:
	sll	$gp, $t7, 2
	and	$gp, $gp, $a2           # pos_state times 4, kept for a match
	addu	$t6, $gp, $v1
	addu	$t6, $t6, $s0           # &is_match[state][pos_state]
	BIT	0, match, 0, 1

	# ---- literal: coder ((pos << 8 | prev) >> (8 - lc)) & mask, taken
	# as (pos << 8 | prev) << (lc + 2) under the mask times 0x100 words,
	# then times 3 ----
	lbu	$t0, -1($s6)
	ins	$t0, $t7, 8, 24
	sllv	$t7, $t0, $a0
	and	$t7, $t7, $a1
	sll	$t0, $t7, 1
	addu	$v0, $a3, $t7
	addu	$v0, $v0, $t0
	sltiu	$t0, $v1, ST_LIT
	beqz	$t0, matched
	 li	$t7, 4
	# state 0..3 -> 0, 4..6 -> 1..3
	lw	$t1, F_LITDONE($sp)
	sltiu	$t0, $v1, 4 << 6
	addiu	$v1, $v1, -3 << 6
	movn	$v1, $zero, $t0
lit_bits:
	LIT_BIT
	LIT_BIT
	LIT_BIT
	LIT_BIT
	LIT_BIT
	LIT_BIT
	LIT_BIT
	LIT_BIT	1
lit_last:
	.if (lit_last - lit_bits) - 8 * LIT_STEP
	.error "a literal step is not LIT_STEP bytes"
	.endif
	# Back to a tree's caller (t1, from jalr) with the path, its top bit
	# included; a literal has t1 = lit_done.
	jr	$t1
	 srl	$t7, $t7, 2
lit_done:
	# one byte on from below the limit: it is reached, not passed
	sb	$t7, 0($s6)
	addiu	$s6, $s6, 1
	bne	$s6, $fp, symbol
	 subu	$t7, $s6, $s5
	b	finish
	 nop

	# ---- a repeat (the new match falls into the length) ----
	ONE_AT	IS_REP, rep
	BIT	IS_REP_G0, rep_g1, 1, 1
	addu	$t6, $gp, $v1
	addu	$t6, $t6, $s0
	BIT	IS_REP0_LONG, rep_long
	# one byte at rep0: state 9 after a literal state, else 11
	sltiu	$t0, $v1, ST_LIT
	li	$v1, 11 << 6
	li	$t4, 9 << 6
	movn	$v1, $t4, $t0
	b	copy
	 li	$gp, 1
	ONE_AT	IS_REP_G0, rep_g1
	bal	bit_rare
	 addiu	$t6, $t6, IS_REP_G1
	bnez	$t4, rep_shift
	 move	$t1, $t9                # a 0: rep1
	bal	bit_rare
	 addiu	$t6, $t6, IS_REP_G2 - IS_REP_G1
	bnez	$t4, rep_shift2
	 lw	$t1, F_REP2($sp)        # a 0: rep2
	lw	$t1, F_REP3($sp)
	lw	$t0, F_REP2($sp)
	sw	$t0, F_REP3($sp)
rep_shift2:
	sw	$t9, F_REP2($sp)
rep_shift:
	move	$t9, $t8
	move	$t8, $t1
rep_long:
	# state 8 after a literal state, else 11
	sltiu	$t0, $v1, ST_LIT
	li	$v1, 11 << 6
	li	$t4, 8 << 6
	movn	$v1, $t4, $t0
	addiu	$t6, $s0, LEN_REP
	b	length
	 move	$at, $zero

	# ---- literal after a match: steered by the byte at rep0 ----
matched:
	# state 7..9 -> 4..6, 10..11 -> 4..5
	sltiu	$t0, $v1, 10 << 6
	addiu	$v1, $v1, -3 << 6
	addiu	$t4, $v1, -3 << 6
	movz	$v1, $t4, $t0
	subu	$t0, $s6, $t8
	lbu	$at, -1($t0)
	sll	$at, $at, 24            # its next bit the sign
	# Each bit has a copy for either match bit, which knows the decoded bit
	# that differs from it.
m_bit:
	addu	$t6, $v0, $t7
	bltz	$at, m_bit1
	 srl	$t0, $s3, 24
	# match bit 0: probabilities at 0x100 + path, a 1 differs
	bnez	$t0, 1f
	 lw	$t2, 0x400($t6)
	bal	take_byte
	 subu	$t0, $s1, $s2
1:	LOAD_BOUND_REST
	beqz	$t4, 2f
	 sll	$t7, $t7, 1
	ADAPT_0 0x400
m_agree:
	sltiu	$t0, $t7, 0x400
	bnez	$t0, m_bit
	 sll	$at, $at, 1
	b	lit_done
	 srl	$t7, $t7, 2
3:	ADAPT_1 0x800
	sw	$t2, 0x800($t6)
	addiu	$t7, $t7, 4
	sltiu	$t0, $t7, 0x400
	bnez	$t0, m_bit
	 sll	$at, $at, 1
	b	lit_done
	 srl	$t7, $t7, 2
m_bit1:
	# match bit 1: probabilities at 0x200 + path, a 0 differs
	bnez	$t0, 1f
	 lw	$t2, 0x800($t6)
	bal	take_byte
	 subu	$t0, $s1, $s2
1:	LOAD_BOUND_REST
	beqz	$t4, 3b
	 sll	$t7, $t7, 1
	addiu	$t5, $t2, -2017         # a 0 differs, the rarer way
	move	$s3, $t3
	sra	$t5, $t5, 5
	subu	$t2, $t2, $t5
	b	mismatch
	 sw	$t2, 0x800($t6)
2:	ADAPT_1 0x400               # a 1 after match bit 0 differs
	sw	$t2, 0x400($t6)
	addiu	$t7, $t7, 4
mismatch:
	# The rest as a plain literal: into the unrolled steps at bit
	# 29 - clz(path times 4); after the eighth bit that is lit_last's
	# second instruction, which goes on to lit_done.
	clz	$t0, $t7
	li	$t4, LIT_STEP
	mul	$t0, $t0, $t4
	lw	$t4, F_STEPS($sp)
	subu	$t4, $t4, $t0
	lw	$t1, F_LITDONE($sp)
	jr	$t4
	 addu	$t6, $v0, $t7           # the step's first instruction

# ---- matches; gp = pos_state << 2, t6 = &is_match -------------------------
	ONE_AT	0, match
	srl	$t6, $v1, 4
	addu	$t6, $t6, $s0           # probs + state words
	BIT	IS_REP, rep, 1, 1
	# a new distance: state 7 after a literal state, else 10
	sltiu	$t0, $v1, ST_LIT
	li	$v1, 10 << 6
	li	$t4, 7 << 6
	movn	$v1, $t4, $t0
	addiu	$t6, $s0, LEN_MATCH
	li	$at, 1

	# ---- length: coder t6, at = 1 for a new distance ----
length:
	sll	$v0, $gp, 3             # pos_state times 8 words
	addu	$v0, $v0, $t6
	BIT	0, len_mid_high, 1, 1
	addiu	$v0, $v0, LEN_LOW
	lw	$t0, F_TREE3($sp)
	li	$gp, 2 - 8              # the length from the tree's path
len_tree:
	jalr	$t1, $t0
	 li	$t7, 4
	beqz	$at, copy
	 addu	$gp, $gp, $t7

	# ---- distance of a new match: slot by length state min(len - 2, 3) ----
	sltiu	$t0, $gp, 2 + 4
	li	$t7, 2 + 3
	movn	$t7, $gp, $t0
	sll	$t7, $t7, 8             # 64 words per length state
	addu	$v0, $s0, $t7
	addiu	$v0, $v0, POS_SLOT - 2 * 256
	lw	$t0, F_TREE6($sp)
	jalr	$t1, $t0
	 li	$t7, 4
	# t7 = 64 + slot
	sltiu	$t0, $t7, 64 + 4
	bnez	$t0, new_rep
	 addiu	$t1, $t7, -64           # slots 0..3 are the distance
	sw	$gp, F_LEN($sp)
	srl	$t1, $t7, 1
	andi	$gp, $t7, 1
	ori	$gp, $gp, 2             # the slot's top two bits
	sltiu	$t0, $t7, 64 + 14
	beqz	$t0, far
	 addiu	$t1, $t1, -32 - 1       # bits below them
	# slots 4..13: a reverse tree at spec_pos + dist - slot - 1
	sllv	$gp, $gp, $t1
	subu	$t0, $gp, $t7
	sll	$t0, $t0, 2
	addu	$v0, $s0, $t0
	addiu	$v0, $v0, SPEC_POS - 4 + 4 * 64
	# limit 4 << bits: t1 still holds bits
	li	$t0, 4
	sllv	$t1, $t0, $t1
	li	$at, 1
	TREE	1
	b	distance_done + 12      # no end marker below slot 14
	 move	$t1, $gp

	# The length's mid and high coders, out of the low one's way.
	ONE_AT	0, len_mid_high
	bal	bit_rare
	 addiu	$t6, $t6, 4
	beqz	$t4, len_high
	 lw	$t0, F_TREE3($sp)
	addiu	$v0, $v0, LEN_MID
	b	len_tree
	 li	$gp, 10 - 8
len_high:
	addiu	$v0, $t6, LEN_HIGH - 4
	lui	$t0, %hi(lit_bits)
	addiu	$t0, $t0, %lo(lit_bits)
	b	len_tree
	 li	$gp, 18 - 256

far:
	# slots 14..63: bits - 4 direct bits after the slot's two, then 4
	# through the align tree
	# (the bits go into gp complemented: a 0 shifts in a 1)
	nor	$gp, $gp, $zero
	# two a round, an odd count entering at the second
	addiu	$t1, $t1, -4
	andi	$t0, $t1, 1
	bnez	$t0, 2f
	 addu	$t1, $t1, $t0
1:	DIRECT_BIT
2:	DIRECT_BIT
	addiu	$t1, $t1, -2
	bnez	$t1, 1b + 4
	 srl	$t0, $s3, 24            # the next bit's first
	nor	$gp, $gp, $zero
	sll	$gp, $gp, 4
	# The align tree through the last four steps; its path (16 + path)
	# read backwards from a table.
	addiu	$v0, $s0, ALIGN
	lw	$t0, F_TREE4($sp)
	jalr	$t1, $t0
	 li	$t7, 4
	lui	$t4, %hi(reversed4 - 16)
	addu	$t4, $t4, $t7
	lbu	$t0, %lo(reversed4 - 16)($t4)
	or	$gp, $gp, $t0
distance_done:
	li	$t0, -1
	beq	$gp, $t0, finish        # the end marker
	 move	$t1, $gp
	lw	$gp, F_LEN($sp)
new_rep:
	lw	$t0, F_REP2($sp)
	sw	$t0, F_REP3($sp)
	sw	$t9, F_REP2($sp)
	move	$t9, $t8
	move	$t8, $t1
	subu	$t0, $s6, $s5
	sltu	$t0, $t8, $t0
	bnez	$t0, copy_checked       # within the output
	 addu	$t5, $s6, $gp
	b	data_error
	 nop

	# ---- copy gp bytes from rep0 + 1 back, cut at out_end ----
copy:
	# A repeat: its distance was checked when it was new and pos has only
	# grown since, so only pos 0 (the initial zeros) reaches back too far.
	beq	$s6, $s5, data_error
	 addu	$t5, $s6, $gp           # end of the copy
copy_checked:
	sltu	$t0, $s7, $t5           # too near out_end for whole blocks
	sltiu	$t4, $t8, 3             # distance below 4: overlaps a word
	or	$t0, $t0, $t4
	bnez	$t0, copy_slow
	 subu	$t3, $s6, $t8           # source + 1
	addiu	$t4, $t5, -4            # at or past it after a word: done
copy_blocks:
	# 8 bytes a round, each word read after the bytes it holds were
	# written; up to 7 bytes past the end, which later symbols rewrite.
	lwl	$t2, 2($t3)
	lwr	$t2, -1($t3)
	swl	$t2, 3($s6)
	swr	$t2, 0($s6)
	sltu	$t0, $s6, $t4
	beqz	$t0, copy_done          # no more than 4 were left
	 lwl	$t2, 6($t3)
	lwr	$t2, 3($t3)
	addiu	$s6, $s6, 8
	swl	$t2, -1($s6)
	sltu	$t0, $s6, $t5
	swr	$t2, -4($s6)
	bnez	$t0, copy_blocks
	 addiu	$t3, $t3, 8
copy_done:
	move	$s6, $t5
	sltu	$t0, $s6, $fp
	bnez	$t0, symbol
	 subu	$t7, $s6, $s5
	b	finish
	 nop
copy_slow:
	addiu	$t4, $s7, 7             # out_end
	sltu	$t0, $t4, $t5
	movn	$t5, $t4, $t0           # cut there
copy_bytes:
	lbu	$t2, -1($t3)
	addiu	$t3, $t3, 1
	addiu	$s6, $s6, 1
	bne	$s6, $t5, copy_bytes
	 sb	$t2, -1($s6)
copied:
	sltu	$t0, $s6, $fp
	bnez	$t0, symbol
	 subu	$t7, $s6, $s5

# ---- out of the loop: the range check after the last symbol ----
finish:
	lw	$t0, F_EXH($sp)
	bnez	$t0, data_error
	 srl	$t0, $s3, 24
	bnez	$t0, done
	 move	$v0, $zero
	bne	$s1, $s2, done
	 nop
data_error:
	li	$v0, 1
done:
	lw	$t0, A_OUT_LEN($sp)
	beqz	$t0, 1f
	 subu	$t1, $s6, $s5
	sw	$t1, 0($t0)
1:	lw	$s0, F_S0 + 0($sp)
	lw	$s1, F_S0 + 4($sp)
	lw	$s2, F_S0 + 8($sp)
	lw	$s3, F_S0 + 12($sp)
	lw	$s4, F_S0 + 16($sp)
	lw	$s5, F_S0 + 20($sp)
	lw	$s6, F_S0 + 24($sp)
	lw	$s7, F_S0 + 28($sp)
	lw	$fp, F_FP($sp)
	lw	$gp, F_GP($sp)
	lw	$ra, F_RA($sp)
	jr	$ra
	 addiu	$sp, $sp, FRAME

# One decision at t6, out of line for the rarest ones (a repeat's second
# and third choice, a length's second): t4 = 1 for a 0.
bit_rare:
	move	$t1, $ra
	LOAD_BOUND 0, 1
	beqz	$t4, 1f
	 addiu	$t5, $t2, -2017
	move	$s3, $t3
	sra	$t5, $t5, 5
	subu	$t2, $t2, $t5
	jr	$t1
	 sw	$t2, 0($t6)
1:	ADAPT_1 0
	jr	$t1
	 sw	$t2, 0($t6)

# Range below 2^24, out of line for the rarer decisions: t0 = in - in_end,
# ra the return (t5 keeps it while bgezal takes ra).
take_byte:
	move	$t5, $ra
	bgezal	$t0, exhausted
	 sll	$s3, $s3, 8
	lbu	$t0, 0($s1)
	addiu	$s1, $s1, 1
	sll	$s4, $s4, 8
	jr	$t5
	 or	$s4, $s4, $t0

# in == in_end and a byte is needed: the frame's zero word stands in for the
# input from now on (in_end one past it, so every further byte comes here
# again), and the loop stops after this symbol (which writes at least the
# byte at outp).
exhausted:
	li	$t0, 1
	sw	$t0, F_EXH($sp)
	addiu	$fp, $s6, 1
	addiu	$s1, $sp, F_ZERO
	jr	$ra
	 addiu	$s2, $s1, 1

	.subsection 1
.Lend:
	.subsection 0
	.end	boot_lzma_decode
	.size	boot_lzma_decode, .Lend - boot_lzma_decode

	.section .rodata.boot_lzma_decode, "a"
# 4-bit values with their bits in reverse order.
reversed4:
	.byte	0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15
