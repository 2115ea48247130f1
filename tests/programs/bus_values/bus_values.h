/* Shared with assembly sources: kept out of the formatter. */
/* clang-format off */
// What the bus_values executable leaves in RAM, shared with the host test: what reads return where a device
// drives only part of the bus, and how wide accesses reach the CD-ROM's byte ports.
#pragma once

#define BUS_VALUES_TABLE 0x80180000u

/* Expansion 3: word, halfword and byte reads, each after a store of 0x12345678 of the same width there. */
#define BV_EXP3_WORD 0x00
#define BV_EXP3_HALF 0x04
#define BV_EXP3_BYTE 0x08
/* The unaligned word at JOY_CTRL and at SIO_CTRL (both written 0), read with LWR then LWL. */
#define BV_JOY_CTRL_UNALIGNED 0x0C
#define BV_SIO_CTRL_UNALIGNED 0x10
/* Word reads after a word store of 0x12345678: I_MASK and timer 0's target. */
#define BV_I_MASK_WORD 0x14
#define BV_T0_TARGET_WORD 0x18
/* CD-ROM: a word read of the status port at index 0; the index after a halfword store of 0x5678 there; a word
   read of the status port at that index. */
#define BV_CDROM_STATUS_WORD 0x1C
#define BV_CDROM_INDEX_AFTER_HALF 0x20
#define BV_CDROM_STATUS_WORD_AFTER 0x24

/* MDECSTAT after a reset through the control register: word, halfword, and bytes at +0 and +1; then the word after
   a finished command (a luma quantisation table). */
#define BV_MDEC_STAT_RESET_WORD 0x28
#define BV_MDEC_STAT_RESET_HALF 0x2C
#define BV_MDEC_STAT_RESET_BYTE0 0x30
#define BV_MDEC_STAT_RESET_BYTE1 0x34
#define BV_MDEC_STAT_AFTER_COMMAND 0x38

/* Expansion 3 read as a word after a word store of 0 there and an SWL of 0x12345678 at offset 1 of the same word:
   the SWL stores bytes 0-1 as one halfword, reading nothing. */
#define BV_EXP3_AFTER_SWL 0x3C

#define BV_DONE 0x40
#define BUS_VALUES_DONE_VALUE 0xB05BA1u
