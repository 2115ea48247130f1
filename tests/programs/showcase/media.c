// The disc (its ISO 9660 directory, data reads by DMA, the XA stream and the CD-DA track), the MDEC decoding the
// title picture, the SPU (a sampled instrument with an envelope and reverb, and the CD input) and the pad.
#include "media.h"

#include "showcase.h"

// The index written here selects which registers the other three ports reach, so the same port
// means different things below. Reading it returns the controller's status.
#define CD_INDEX IO(0x800)
#define CD_PORT1 IO(0x801)
#define CD_PORT2 IO(0x802)
#define CD_PORT3 IO(0x803)

#define CD_SETLOC 0x02
#define CD_PLAY 0x03
#define CD_READN 0x06
#define CD_PAUSE 0x09
#define CD_DEMUTE 0x0C
#define CD_SETFILTER 0x0D
#define CD_SETMODE 0x0E
#define CD_READS 0x1B
#define CD_MODE_CDDA 0x01
#define CD_MODE_XA_FILTER 0x08
#define CD_MODE_XA 0x40
#define CD_MODE_DOUBLE_SPEED 0x80

#define SECTOR_SIZE 2048u
// Disc addresses start two seconds, 2 * 75 sectors, before the first data sector.
#define DISC_LBA_OF_LSN(lsn) ((lsn) + 150u)

#define SPU_VOICE(v, reg) (0x1F801C00u + 16u * (v) + (reg))
#define SPU_MAIN_VOL_L 0x1F801D80u
#define SPU_MAIN_VOL_R 0x1F801D82u
#define SPU_REVERB_VOL_L 0x1F801D84u
#define SPU_REVERB_VOL_R 0x1F801D86u
#define SPU_KON 0x1F801D88u
#define SPU_KOFF 0x1F801D8Cu
#define SPU_EON 0x1F801D98u
#define SPU_REVERB_BASE 0x1F801DA2u
#define SPU_TRANSFER_ADDR 0x1F801DA6u
#define SPU_CNT 0x1F801DAAu
#define SPU_TRANSFER_CTRL 0x1F801DACu
#define SPU_STAT 0x1F801DAEu
#define SPU_CD_VOL_L 0x1F801DB0u
#define SPU_CD_VOL_R 0x1F801DB2u
#define SPU_REVERB_REGS 0x1F801DC0u
#define SPU_CNT_ON 0xC000u // enabled, unmuted
#define SPU_CNT_REVERB 0x0080u
#define SPU_CNT_CD_AUDIO 0x0001u
#define SPU_CNT_DMA_WRITE 0x0020u

// Byte addresses in SPU RAM, whose registers take them divided by 8: 0x1000 is written as 0x200.
// The first 0x1000 bytes are the SPU's capture buffers, and the largest jingle ends at 0x5000,
// well below the reverb work area.
#define JINGLE_ADDR 0x1000u
#define REVERB_BASE 0x70000u

#define JOY_DATA IO(0x040)
#define JOY_STAT IO(0x044)
#define JOY_MODE IO(0x048)
#define JOY_CTRL IO(0x04A)
#define JOY_BAUD IO(0x04E)
#define JOY_CTRL_SELECTED 0x1003u
#define JOY_CTRL_ACK 0x0010u

// Shared by the volume descriptor and the directory search, so each read replaces what was there.
// DMA needs the word alignment.
static u8 s_sector[SECTOR_SIZE] __attribute__((aligned(4)));
static u8 s_response[16];
// 196608 bytes, a whole number of sectors, as cd_read stores full sectors even when a file ends
// inside one. The same holds for s_jingle with its 16384 bytes.
static u32 s_title[48 * 1024] __attribute__((aligned(4)));
static u32 s_title_pixels[SHOWCASE_WIDTH * SHOWCASE_HEIGHT / 2];
static u32 s_jingle[4096] __attribute__((aligned(4)));
static u32 s_jingle_words;
static u32 s_xa_lsn;

struct PadState g_pad;

// Callers rely on this not returning: they have no error path after it.
static __attribute__((noreturn)) void fail(const char* what)
{
  puts_tty("showcase: ");
  puts_tty(what);
  puts_tty("\n");
  qb_spin();
}

// Waits for the drive's next interrupt, keeps its response and acknowledges it; returns its number.
static u32 cd_wait(void)
{
  while (!(qb_read32(I_STAT) & IRQ_CDROM))
    ;
  // The interrupt number is in port 3 under index 1, but the response is read under index 0, hence
  // the switching.
  qb_write8(CD_INDEX, 1);
  const u32 number = qb_read8(CD_PORT3) & 7u;
  qb_write8(CD_INDEX, 0);
  u32 count = 0;
  // Bit 5 says that response bytes remain. The count keeps a longer response from overrunning the
  // buffer.
  while ((qb_read8(CD_INDEX) & 0x20u) && count < sizeof(s_response))
    s_response[count++] = qb_read8(CD_PORT1);
  qb_write8(CD_INDEX, 1);
  // The drive's own flags go first: I_STAT latches a rising line, so the line has to drop before
  // another interrupt can register.
  qb_write8(CD_PORT3, 0x1F);
  // Bits written as 1 are left alone and bits written as 0 are cleared, so this acknowledges the
  // drive only.
  qb_write32(I_STAT, ~IRQ_CDROM);
  return number;
}

// Parameters have to be queued before the command byte, which starts execution. The first
// interrupt to arrive is taken as the answer, so no earlier one may be left pending.
static u32 cd_command(u8 command, const u8* params, u32 count)
{
  qb_write8(CD_INDEX, 0);
  for (u32 i = 0; i < count; i++)
    qb_write8(CD_PORT2, params[i]);
  qb_write8(CD_PORT1, command);
  return cd_wait();
}

// Interrupt 3 means the command was accepted; an error, number 5, stops the program.
static void cd_expect(u8 command, const u8* params, u32 count)
{
  if (cd_command(command, params, count) != 3)
    fail("drive command refused");
}

static u8 bcd(u32 value)
{
  return (u8)(((value / 10) << 4) | (value % 10));
}

// Converts to minute, second and sector in BCD: sector 16 becomes 166, which is 0, 2, 16 and is
// sent as 00 02 16.
static void cd_setloc(u32 lsn)
{
  const u32 lba = DISC_LBA_OF_LSN(lsn);
  const u8 loc[3] = {bcd(lba / 4500), bcd((lba / 75) % 60), bcd(lba % 75)};
  cd_expect(CD_SETLOC, loc, 3);
}

static void cd_set_mode(u8 mode)
{
  cd_expect(CD_SETMODE, &mode, 1);
}

// The drive answers twice, 3 on acceptance and 2 once it has stopped. Leaving the second unread
// would make the next command mistake it for its own answer.
static void cd_pause(void)
{
  if (cd_command(CD_PAUSE, 0, 0) != 3 || cd_wait() != 2)
    fail("pause failed");
}

// Reads count 2048-byte sectors from lsn on into dst (word-aligned) by DMA channel 3.
static void cd_read(u32 lsn, u32 count, void* dst)
{
  cd_setloc(lsn);
  cd_expect(CD_READN, 0, 0);
  for (u32 i = 0; i < count; i++)
  {
    if (cd_wait() != 1)
      fail("read failed");
    // cd_wait leaves index 1 selected, where port 3 holds the interrupt flags. Under index 0, 0x80
    // asks for the sector's data, which must happen before the DMA starts.
    qb_write8(CD_INDEX, 0);
    qb_write8(CD_PORT3, 0x80);
    qb_write32(DMA_MADR(DMA_CDROM), (u32)dst + i * SECTOR_SIZE);
    // One block of 512 words, a single sector.
    qb_write32(DMA_BCR(DMA_CDROM), 0x00010000u | (SECTOR_SIZE / 4));
    qb_write32(DMA_CHCR(DMA_CDROM), 0x11000000u);
    wait_dma(DMA_CDROM);
    qb_write8(CD_PORT3, 0x00);
  }
  cd_pause();
}

// Built from bytes because the directory fields aren't word-aligned, and an unaligned word load
// raises an exception on this CPU.
static u32 le32(const u8* p)
{
  return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
}

// Case-sensitive, and accepts a version suffix: "TITLE.MDC" matches "TITLE.MDC;1" but not
// "TITLE.MDCX". The length is tested first so that nothing is read beyond the record's name.
static int name_matches(const u8* record_name, u32 record_length, const char* name)
{
  u32 i = 0;
  for (; name[i]; i++)
  {
    if (i >= record_length || record_name[i] != (u8)name[i])
      return 0;
  }
  return i == record_length || record_name[i] == ';';
}

// Filled by media_init from the volume descriptor, before the first find_file.
static u32 s_root_lsn, s_root_size;

// A file of the root directory: its first sector and its length.
static void find_file(const char* name, u32* lsn, u32* size)
{
  const u32 sectors = (s_root_size + SECTOR_SIZE - 1) / SECTOR_SIZE;
  for (u32 s = 0; s < sectors; s++)
  {
    cd_read(s_root_lsn + s, 1, s_sector);
    for (u32 pos = 0; pos < SECTOR_SIZE;)
    {
      const u8* record = s_sector + pos;
      const u32 length = record[0];
      // Directory records don't cross sectors, and the unused tail is zero. A length below 34, 33
      // fixed bytes and one of name, therefore moves on to the next sector instead of ending the
      // search.
      if (length < 34 || pos + length > SECTOR_SIZE)
        break;
      if (name_matches(record + 33, record[32], name))
      {
        *lsn = le32(record + 2);
        *size = le32(record + 10);
        return;
      }
      pos += length;
    }
  }
  fail("file not found");
}

static void read_file(const char* name, void* dst, u32 capacity, u32* size)
{
  u32 lsn;
  find_file(name, &lsn, size);
  if (*size > capacity)
    fail("file too large");
  // Rounds up, so 2049 bytes read two sectors. The bytes past the file's size are overwritten too,
  // which is why dst must have room for whole sectors.
  cd_read(lsn, (*size + SECTOR_SIZE - 1) / SECTOR_SIZE, dst);
}

// The low six status bits follow the control register with a delay, and a transfer must not begin
// before the new mode is in force.
static void spu_wait_mode(u16 cnt)
{
  while ((qb_read16(SPU_STAT) & 0x3Fu) != (cnt & 0x3Fu))
    ;
}

// Words into SPU RAM by DMA channel 4; a multiple of 16 words.
static void spu_upload(u32 address, const u32* words, u32 count)
{
  qb_write16(SPU_CNT, SPU_CNT_ON);
  spu_wait_mode(SPU_CNT_ON);
  qb_write16(SPU_TRANSFER_CTRL, 0x0004u);
  qb_write16(SPU_TRANSFER_ADDR, (u16)(address / 8));
  qb_write16(SPU_CNT, SPU_CNT_ON | SPU_CNT_DMA_WRITE);
  spu_wait_mode(SPU_CNT_ON | SPU_CNT_DMA_WRITE);
  qb_write32(DMA_MADR(DMA_SPU), (u32)words);
  // Blocks of 16 words, with any remainder dropped: 4096 words make 256 blocks.
  qb_write32(DMA_BCR(DMA_SPU), ((count / 16) << 16) | 16);
  qb_write32(DMA_CHCR(DMA_SPU), 0x01000201u);
  wait_dma(DMA_SPU);
  qb_write16(SPU_CNT, SPU_CNT_ON);
  spu_wait_mode(SPU_CNT_ON);
}

// A small room of our own: addresses in 8-byte units from the work area's start, volumes in 1.15.
static const u16 REVERB[32] = {
    0x00E0, 0x0060, 0x6000, 0x5000, 0x4000, 0x3000, 0x2000, 0x4000, 0x5000, 0x4000, 0x1800,
    0x1700, 0x1600, 0x1500, 0x1400, 0x1300, 0x1000, 0x0F00, 0x1A00, 0x1900, 0x1200, 0x1100,
    0x0E00, 0x0D00, 0x0C00, 0x0B00, 0x0A00, 0x0900, 0x0500, 0x0400, 0x6000, 0x6000,
};

// Needs the jingle already in s_jingle. Reverb volume stays at zero until the work area and its
// registers are set up.
static void spu_init(void)
{
  qb_write16(SPU_CNT, 0);
  spu_wait_mode(0);
  qb_write16(SPU_MAIN_VOL_L, 0x3FFFu);
  qb_write16(SPU_MAIN_VOL_R, 0x3FFFu);
  qb_write16(SPU_REVERB_VOL_L, 0);
  qb_write16(SPU_REVERB_VOL_R, 0);
  qb_write16(SPU_REVERB_BASE, (u16)(REVERB_BASE / 8));
  for (u32 i = 0; i < 32; i++)
    qb_write16(SPU_REVERB_REGS + 2 * i, REVERB[i]);
  qb_write16(SPU_CD_VOL_L, 0x7FFFu);
  qb_write16(SPU_CD_VOL_R, 0x7FFFu);
  spu_upload(JINGLE_ADDR, s_jingle, s_jingle_words);
  // Has to come after spu_upload, which rewrites the whole control register and would clear the
  // reverb and CD bits.
  qb_write16(SPU_CNT, SPU_CNT_ON | SPU_CNT_REVERB | SPU_CNT_CD_AUDIO);
  qb_write16(SPU_REVERB_VOL_L, 0x2800u);
  qb_write16(SPU_REVERB_VOL_R, 0x2800u);
}

void media_init(void)
{
  qb_write8(CD_INDEX, 1);
  // Under index 1, port 2 enables all the drive's interrupt causes and port 3 clears those
  // pending. cd_wait polls I_STAT, so without the enable it would never see one.
  qb_write8(CD_PORT2, 0x1F);
  qb_write8(CD_PORT3, 0x1F);
  qb_write32(I_STAT, ~IRQ_CDROM);
  // Both channels straight through to the SPU, then apply.
  qb_write8(CD_INDEX, 2);
  qb_write8(CD_PORT2, 0x80);
  qb_write8(CD_PORT3, 0x00);
  qb_write8(CD_INDEX, 3);
  qb_write8(CD_PORT1, 0x80);
  qb_write8(CD_PORT2, 0x00);
  // The four volumes written above take effect only with this write.
  qb_write8(CD_PORT3, 0x20);
  cd_expect(CD_DEMUTE, 0, 0);
  cd_set_mode(CD_MODE_DOUBLE_SPEED);

  cd_read(16, 1, s_sector);
  if (s_sector[0] != 1 || s_sector[1] != 'C' || s_sector[2] != 'D')
    fail("no volume");
  // The descriptor holds the root's own directory record at byte 156, with the same field offsets
  // find_file uses.
  s_root_lsn = le32(s_sector + 156 + 2);
  s_root_size = le32(s_sector + 156 + 10);

  u32 size;
  read_file("TITLE.MDC", s_title, sizeof(s_title), &size);
  if (s_title[0] != SHOWCASE_TITLE_MAGIC || s_title[1] != SHOWCASE_WIDTH || s_title[2] != SHOWCASE_HEIGHT)
    fail("bad title picture");
  read_file("JINGLE.VB", s_jingle, sizeof(s_jingle), &size);
  // Rounds up to the 16-word blocks of spu_upload: 1000 bytes are 250 words, sent as 256.
  s_jingle_words = (size / 4 + 15) & ~15u;
  u32 xa_size;
  find_file("MUSIC.XA", &s_xa_lsn, &xa_size);
  spu_init();
}

// Bit 30 is set while the input FIFO is full; a word written then would be lost.
static void mdec_write(u32 word)
{
  while (qb_read32(MDEC1) & (1u << 30))
    ;
  qb_write32(MDEC0, word);
}

// Header word 3 is the length of the compressed data, which follows 64 words of tables.
void media_show_title(void)
{
  const u32 data_words = s_title[3];
  const u32* tables = s_title + SHOWCASE_TITLE_HEADER_WORDS;
  const u32* data = tables + 64;

  qb_write32(MDEC1, 0x80000000u); // reset
  qb_write32(MDEC1, 0x60000000u); // data in and out by DMA
  mdec_write((2u << 29) | 1u);    // quantisation tables, luma and chroma
  for (u32 i = 0; i < 32; i++)
    mdec_write(tables[i]);
  mdec_write(3u << 29); // scale matrix
  for (u32 i = 32; i < 64; i++)
    mdec_write(tables[i]);

  // Decode to 15 bits: the output goes out on channel 1 while channel 0 feeds the input.
  mdec_write((1u << 29) | (3u << 27) | data_words);
  const u32 out_words = sizeof(s_title_pixels) / 4;
  // Output is started before input because the MDEC stops accepting data once its output has
  // nowhere to go, and the wait for channel 0 would then never end.
  qb_write32(DMA_MADR(DMA_MDEC_OUT), (u32)s_title_pixels);
  qb_write32(DMA_BCR(DMA_MDEC_OUT), ((out_words / 32) << 16) | 32);
  qb_write32(DMA_CHCR(DMA_MDEC_OUT), 0x01000200u);
  qb_write32(DMA_MADR(DMA_MDEC_IN), (u32)data);
  // Whole blocks of 32 words only, so the data's length must be a multiple of 32.
  qb_write32(DMA_BCR(DMA_MDEC_IN), ((data_words / 32) << 16) | 32);
  qb_write32(DMA_CHCR(DMA_MDEC_IN), 0x01000201u);
  wait_dma(DMA_MDEC_IN);
  wait_dma(DMA_MDEC_OUT);

  // Macroblocks come out a column at a time: each column is a 16-pixel-wide strip, top to bottom.
  const u32 column_words = 16 * SHOWCASE_HEIGHT / 2;
  for (u32 x = 0; x < SHOWCASE_WIDTH / 16; x++)
    gpu_upload(x * 16, 0, 16, SHOWCASE_HEIGHT, s_title_pixels + x * column_words);
}

// Voice 0 is louder on the left and voice 1 on the right. Step 0 is played here, as the caller's
// loop starts at 1.
void sound_start_jingle(void)
{
  qb_write16(SPU_VOICE(0, 0x0), 0x3000u);
  qb_write16(SPU_VOICE(0, 0x2), 0x2000u);
  qb_write16(SPU_VOICE(1, 0x0), 0x2000u);
  qb_write16(SPU_VOICE(1, 0x2), 0x3000u);
  for (u32 v = 0; v < 2; v++)
  {
    qb_write16(SPU_VOICE(v, 0x6), (u16)(JINGLE_ADDR / 8));
    qb_write16(SPU_VOICE(v, 0xE), (u16)(JINGLE_ADDR / 8));
    // Linear attack, a decay to half, a slow exponential fall while held, a quick release.
    qb_write16(SPU_VOICE(v, 0x8), (u16)((10u << 10) | (6u << 4) | 8u));
    qb_write16(SPU_VOICE(v, 0xA), (u16)(0xC000u | (12u << 8) | 14u));
  }
  qb_write16(SPU_EON, 0x0003u);
  sound_jingle_step(0);
}

// Three rising notes on two voices, released before the scene starts.
void sound_jingle_step(u32 vblank)
{
  // 4096 is 44.1 kHz playback; the ratios, about 1.26 and 1.5 to the first, make a major chord.
  static const u16 pitches[3] = {2722, 3429, 4078};
  // Notes start at 0, 12 and 24 on voices 0, 1 and 0, so the third cuts off the first. The tests
  // are for exact numbers: a skipped vblank loses its note or the release.
  if (vblank % 12 == 0 && vblank / 12 < 3)
  {
    const u32 voice = (vblank / 12) & 1;
    qb_write16(SPU_VOICE(voice, 0x4), pitches[vblank / 12]);
    qb_write16(SPU_KON, (u16)(1u << voice));
  }
  if (vblank == 44)
    qb_write16(SPU_KOFF, 0x0003u);
}

// The mode byte replaces the one from media_init, so the drive drops to single speed. Matching
// sectors go to the audio decoder without data interrupts, which lets media_step take the next
// interrupt after the pause as its completion.
void media_start_xa(void)
{
  cd_set_mode(CD_MODE_XA | CD_MODE_XA_FILTER);
  const u8 filter[2] = {SHOWCASE_XA_FILE, 0};
  cd_expect(CD_SETFILTER, filter, 2);
  cd_setloc(s_xa_lsn);
  cd_expect(CD_READS, 0, 0);
}

static enum { XA_PLAYING, PAUSING, CDDA_PLAYING } s_cd_state;

// Splits the pause over several frames: the command is accepted in one, and its completion is
// polled in later ones, so drawing doesn't wait for the drive to stop.
void media_step(u32 frame)
{
  if (s_cd_state == XA_PLAYING && frame == SHOWCASE_XA_FRAMES)
  {
    cd_expect(CD_PAUSE, 0, 0);
    s_cd_state = PAUSING;
  }
  else if (s_cd_state == PAUSING && (qb_read32(I_STAT) & IRQ_CDROM))
  {
    if (cd_wait() != 2)
      fail("pause failed");
    cd_set_mode(CD_MODE_CDDA);
    const u8 track = 0x02;
    cd_expect(CD_PLAY, &track, 1);
    s_cd_state = CDDA_PLAYING;
  }
}

// The limit is needed because a pad doesn't acknowledge its last byte, and an empty connector
// acknowledges none.
static u32 pad_wait_ack(void)
{
  for (u32 spin = 0; spin < 4000; spin++)
  {
    if (qb_read32(I_STAT) & IRQ_PAD)
      return 1;
  }
  return 0;
}

// One exchange with the pad of connector 1; stops at the first byte without an acknowledge. Returns the answer's
// length.
static u32 pad_exchange(const u8* request, u8* answer, u32 count)
{
  u32 done = 0;
  qb_write16(JOY_BAUD, 0x88);
  qb_write16(JOY_MODE, 0x0D);
  // A bit left from an earlier exchange would otherwise pass for the first byte's acknowledge.
  qb_write32(I_STAT, ~IRQ_PAD);
  qb_write16(JOY_CTRL, 0);
  qb_write16(JOY_CTRL, JOY_CTRL_SELECTED);
  for (u32 i = 0; i < count; i++)
  {
    qb_write8(JOY_DATA, request[i]);
    while (!(qb_read16(JOY_STAT) & 0x02u))
      ;
    answer[i] = qb_read8(JOY_DATA);
    // Counted before the acknowledge is checked, as the last byte has a valid answer without one.
    done = i + 1;
    if (!pad_wait_ack())
      break;
    qb_write32(I_STAT, ~IRQ_PAD);
    qb_write16(JOY_CTRL, JOY_CTRL_SELECTED | JOY_CTRL_ACK);
  }
  qb_write16(JOY_CTRL, 0);
  return done;
}

void pad_init(void)
{
  // A pad that has an analog mode is switched into it: configuration mode, analog on, configuration mode off.
  static const u8 enter_config[9] = {0x01, 0x43, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
  static const u8 set_analog[9] = {0x01, 0x44, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00};
  static const u8 leave_config[9] = {0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  u8 answer[9];
  pad_exchange(enter_config, answer, sizeof(answer));
  pad_exchange(set_analog, answer, sizeof(answer));
  pad_exchange(leave_config, answer, sizeof(answer));
}

void pad_read(void)
{
  static const u8 request[9] = {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // A digital pad answers five bytes, so the sticks keep 0x80, their centre.
  u8 answer[9] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80};
  pad_exchange(request, answer, sizeof(answer));

  const u8 id = answer[1];
  // 0x41 is a digital pad and 0x73 an analog one. For anything else the stick fields keep their
  // old values, and only analog says whether they count.
  if (id != 0x41 && id != 0x73)
  {
    g_pad.buttons = 0;
    g_pad.analog = 0;
    return;
  }
  // Pressed buttons arrive as 0 and are stored as 1: FE FF becomes 0x0001.
  g_pad.buttons = (u16) ~(answer[3] | (answer[4] << 8));
  g_pad.analog = (id == 0x73);
  g_pad.rx = answer[5];
  g_pad.ry = answer[6];
  g_pad.lx = answer[7];
  g_pad.ly = answer[8];
}
