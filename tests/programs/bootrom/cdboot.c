// Boots a disc the way the console's BIOS reads one, through the CD-ROM ports and interrupts only: the primary
// volume descriptor at LSN 16, the root directory, SYSTEM.CNF's BOOT line, then the executable's header and its text
// at the load address, and a jump to its entry point with gp, sp and fp set from the header.
#include "bootrom.h"
#include "qb_mips.h"

#define IO(offset) (0x1F801000u + (offset))
#define I_STAT IO(0x070)
#define I_MASK IO(0x074)
#define DPCR IO(0x0F0)
#define D3_MADR IO(0x0B0)
#define D3_BCR IO(0x0B4)
#define D3_CHCR IO(0x0B8)
#define CD_INDEX IO(0x800)
#define CD_PORT1 IO(0x801)
#define CD_PORT2 IO(0x802)
#define CD_PORT3 IO(0x803)
#define CDROM_IRQ_BIT 0x04u

#define SECTOR_SIZE 2048u
#define PVD_LSN 16u
#define DISC_LBA_OF_LSN(lsn) ((lsn) + 150u)
#define MAX_DIRECTORY_SECTORS 8u

static u8 s_sector[SECTOR_SIZE] __attribute__((aligned(4)));
static u8 s_response[16];

static __attribute__((noreturn)) void fail(u32 code)
{
  qb_write32(BOOTROM_CDBOOT_FAILURE_ADDR, code);
  qb_spin();
}

// Waits for the next CD-ROM interrupt, keeps its response and acknowledges it; returns its number.
static u32 cd_wait(void)
{
  while (!(qb_read32(I_STAT) & CDROM_IRQ_BIT))
    ;
  qb_write8(CD_INDEX, 1);
  const u32 number = qb_read8(CD_PORT3) & 7u;
  qb_write8(CD_INDEX, 0);
  u32 count = 0;
  while ((qb_read8(CD_INDEX) & 0x20u) && count < sizeof(s_response))
    s_response[count++] = qb_read8(CD_PORT1);
  qb_write8(CD_INDEX, 1);
  qb_write8(CD_PORT3, 0x1F);
  qb_write32(I_STAT, ~CDROM_IRQ_BIT);
  return number;
}

static u32 cd_command(u8 command, const u8* params, u32 count)
{
  qb_write8(CD_INDEX, 0);
  for (u32 i = 0; i < count; i++)
    qb_write8(CD_PORT2, params[i]);
  qb_write8(CD_PORT1, command);
  return cd_wait();
}

static u8 bcd(u32 value)
{
  return (u8)(((value / 10) << 4) | (value % 10));
}

// Reads count 2048-byte sectors from lsn on into dst (word-aligned) by DMA channel 3.
static void cd_read(u32 lsn, u32 count, u8* dst)
{
  const u32 lba = DISC_LBA_OF_LSN(lsn);
  const u8 loc[3] = {bcd(lba / 4500), bcd((lba / 75) % 60), bcd(lba % 75)};
  if (cd_command(0x02, loc, 3) != 3 || cd_command(0x06, 0, 0) != 3)
    fail(BOOTROM_CDBOOT_READ_FAILED);

  for (u32 i = 0; i < count; i++)
  {
    if (cd_wait() != 1)
      fail(BOOTROM_CDBOOT_READ_FAILED);
    qb_write8(CD_INDEX, 0);
    qb_write8(CD_PORT3, 0x80);
    qb_write32(D3_MADR, (u32)dst + i * SECTOR_SIZE);
    qb_write32(D3_BCR, 0x00010000u | (SECTOR_SIZE / 4));
    qb_write32(D3_CHCR, 0x11000000u);
    while (qb_read32(D3_CHCR) & 0x01000000u)
      ;
    qb_write8(CD_PORT3, 0x00);
  }

  // Pause: its acknowledge, then its completion.
  if (cd_command(0x09, 0, 0) != 3 || cd_wait() != 2)
    fail(BOOTROM_CDBOOT_READ_FAILED);
}

static u32 le32(const u8* p)
{
  return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
}

static u8 upper(u8 c)
{
  return (c >= 'a' && c <= 'z') ? (u8)(c - 'a' + 'A') : c;
}

// Whether a directory record's name is `name`; a name without a version matches any version.
static int name_matches(const u8* record_name, u32 record_length, const char* name)
{
  u32 i = 0;
  for (; name[i]; i++)
  {
    if (i >= record_length || upper(record_name[i]) != upper((u8)name[i]))
      return 0;
  }
  return i == record_length || record_name[i] == ';';
}

// Finds a file in the root directory; returns its first sector and length through the pointers.
static int find_in_root(u32 root_lsn, u32 root_size, const char* name, u32* lsn, u32* size)
{
  u32 sectors = (root_size + SECTOR_SIZE - 1) / SECTOR_SIZE;
  if (sectors > MAX_DIRECTORY_SECTORS)
    sectors = MAX_DIRECTORY_SECTORS;
  for (u32 s = 0; s < sectors; s++)
  {
    cd_read(root_lsn + s, 1, s_sector);
    u32 pos = 0;
    while (pos < SECTOR_SIZE)
    {
      const u8* record = s_sector + pos;
      const u32 length = record[0];
      if (length < 34 || pos + length > SECTOR_SIZE)
        break;
      if (name_matches(record + 33, record[32], name))
      {
        *lsn = le32(record + 2);
        *size = le32(record + 10);
        return 1;
      }
      pos += length;
    }
  }
  return 0;
}

static __attribute__((noreturn)) void jump(u32 pc, u32 gp, u32 sp)
{
  __asm__ volatile("move $gp, %1\n"
                   "beqz %2, 1f\n"
                   "nop\n"
                   "move $sp, %2\n"
                   "move $fp, %2\n"
                   "1:\n"
                   "jr %0\n"
                   "nop\n"
                   :
                   : "r"(pc), "r"(gp), "r"(sp));
  __builtin_unreachable();
}

void cdboot(void)
{
  qb_write8(CD_INDEX, 1);
  qb_write8(CD_PORT2, 0x1F);
  qb_write8(CD_PORT3, 0x1F);
  qb_write32(I_STAT, ~CDROM_IRQ_BIT);
  qb_write32(I_MASK, qb_read32(I_MASK) | CDROM_IRQ_BIT);
  qb_write32(DPCR, qb_read32(DPCR) | 0x8000u);

  // Init answers INT2 only with a disc in and the shell closed.
  if (cd_command(0x0A, 0, 0) != 3 || cd_wait() != 2)
    fail(BOOTROM_CDBOOT_NO_DISC);
  static const u8 double_speed[1] = {0x80};
  if (cd_command(0x0E, double_speed, 1) != 3)
    fail(BOOTROM_CDBOOT_READ_FAILED);

  cd_read(PVD_LSN, 1, s_sector);
  if (s_sector[0] != 1 || s_sector[1] != 'C' || s_sector[2] != 'D' || s_sector[3] != '0' || s_sector[4] != '0' ||
      s_sector[5] != '1')
  {
    fail(BOOTROM_CDBOOT_NO_VOLUME);
  }
  const u32 root_lsn = le32(s_sector + 156 + 2);
  const u32 root_size = le32(s_sector + 156 + 10);

  u32 lsn, size;
  if (!find_in_root(root_lsn, root_size, "SYSTEM.CNF", &lsn, &size))
    fail(BOOTROM_CDBOOT_NO_SYSTEM_CNF);
  cd_read(lsn, 1, s_sector);

  // BOOT = cdrom:\NAME.EXE;1
  char name[32];
  u32 name_length = 0;
  const u32 text_length = (size < SECTOR_SIZE) ? size : SECTOR_SIZE;
  for (u32 i = 0; i + 4 < text_length && name_length == 0; i++)
  {
    if (s_sector[i] != 'B' || s_sector[i + 1] != 'O' || s_sector[i + 2] != 'O' || s_sector[i + 3] != 'T')
      continue;
    u32 j = i + 4;
    while (j < text_length && (s_sector[j] == ' ' || s_sector[j] == '\t' || s_sector[j] == '='))
      j++;
    while (j < text_length && s_sector[j] != '\\' && s_sector[j] != ':')
      j++;
    while (j < text_length && (s_sector[j] == '\\' || s_sector[j] == ':'))
      j++;
    while (j < text_length && s_sector[j] != ';' && s_sector[j] > ' ' && name_length < sizeof(name) - 1)
      name[name_length++] = (char)s_sector[j++];
  }
  if (name_length == 0)
    fail(BOOTROM_CDBOOT_NO_BOOT_LINE);
  name[name_length] = 0;

  if (!find_in_root(root_lsn, root_size, name, &lsn, &size))
    fail(BOOTROM_CDBOOT_NO_EXECUTABLE);

  cd_read(lsn, 1, s_sector);
  static const char id[8] = {'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'};
  for (u32 i = 0; i < 8; i++)
  {
    if (s_sector[i] != (u8)id[i])
      fail(BOOTROM_CDBOOT_BAD_EXECUTABLE);
  }
  const u32 pc = le32(s_sector + 0x10);
  const u32 gp = le32(s_sector + 0x14);
  const u32 load_address = le32(s_sector + 0x18);
  const u32 text_size = le32(s_sector + 0x1C);
  const u32 sp = le32(s_sector + 0x30) + le32(s_sector + 0x34);
  if ((load_address & 3u) != 0 || text_size == 0 || text_size > 0x1E0000u)
    fail(BOOTROM_CDBOOT_BAD_EXECUTABLE);

  cd_read(lsn + 1, (text_size + SECTOR_SIZE - 1) / SECTOR_SIZE, (u8*)load_address);
  jump(pc, gp, sp);
}
