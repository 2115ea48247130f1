// The registers the CD-ROM test programs use: the interrupt controller, root counter 2 and the controller's ports.
#pragma once

#define IO(offset) (0x1F801000u + (offset))
#define I_STAT IO(0x070)
#define I_MASK IO(0x074)
#define T2_COUNT IO(0x120)
#define T2_MODE IO(0x124)
#define CD_INDEX IO(0x800)
#define CD_PORT1 IO(0x801)
#define CD_PORT2 IO(0x802)
#define CD_PORT3 IO(0x803)
#define CDROM_IRQ_BIT 0x04u
