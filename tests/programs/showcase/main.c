// The showcase disc's program: reads its files from the disc, shows the title picture through the MDEC, then draws a
// lit, textured 3D scene every frame while the XA stream and the CD-DA track play. Bare metal on the boot ROM: every
// device is driven through its ports, the vertical blank through an interrupt handler of its own.
#include "media.h"
#include "scene.h"
#include "showcase.h"

void install_irq_handler(void);
void set_status_register(u32 value);

#define SR_CU2 0x40000000u
#define SR_IM_HW 0x00000400u
#define SR_IEC 0x00000001u

void puts_tty(const char* text)
{
  while (*text)
    qb_write8(QB_KSEG1(QB_EXP2_TTY), (u8)*text++);
}

static volatile u32* const s_vblanks = (volatile u32*)SHOWCASE_VBLANKS_ADDR;

// Every step waits for a vertical blank by its number, never for "the next one", and each piece of CPU work starts
// on a blank and fits before the next: the pictures then come at the same blanks however fast the processor runs
// the work (the CPU modes time instructions differently). A piece that overran says so on the TTY.
static void wait_vblank(u32 count)
{
  if (*s_vblanks >= count)
  {
    char text[] = "showcase: late for vertical blank 00000\n";
    for (u32 i = 0, value = count; i < 5; i++, value /= 10)
      text[38 - i] = (char)('0' + value % 10);
    puts_tty(text);
  }
  while (*s_vblanks < count)
    ;
}

static u32 s_step;

// The textures and the terrain are made in pieces of up to two frames' work each (the interpreter's pace).
static void next_step(void)
{
  s_step += 2;
  wait_vblank(s_step);
}

// The MDEC takes a few frames for the whole title picture.
#define TITLE_DECODE_VBLANKS 4u

// The vertical blank after which scene frame n is shown: two after the title's last.
#define SCENE_VBLANK(title, n) ((title) + SHOWCASE_TITLE_FRAMES + 2u + (n))

int main(void)
{
  qb_write32(I_MASK, 0);
  qb_write32(I_STAT, 0);
  qb_write32(DPCR, qb_read32(DPCR) | 0x08888888u);
  qb_write32(DICR, 0);
  *s_vblanks = 0;
  *(volatile u32*)SHOWCASE_FRAMES_ADDR = 0;
  *(volatile u32*)SHOWCASE_TITLE_VBLANK_ADDR = 0;
  install_irq_handler();
  set_status_register(SR_CU2);

  gpu_init();
  media_init();
  pad_init();
  puts_tty("showcase: started\n");

  // From here on the vertical blanks are counted, and everything waits for them.
  qb_write32(I_STAT, ~IRQ_VBLANK);
  qb_write32(I_MASK, IRQ_VBLANK);
  set_status_register(SR_CU2 | SR_IM_HW | SR_IEC);
  next_step();
  scene_init(next_step);
  media_show_title();
  s_step += TITLE_DECODE_VBLANKS;
  wait_vblank(s_step);
  gpu_show(0);
  const u32 title_vblank = s_step;
  *(volatile u32*)SHOWCASE_TITLE_VBLANK_ADDR = title_vblank;
  sound_start_jingle();
  for (u32 vblank = 1; vblank <= SHOWCASE_TITLE_FRAMES; vblank++)
  {
    wait_vblank(title_vblank + vblank);
    sound_jingle_step(vblank);
  }

  puts_tty("showcase: scene\n");
  media_start_xa();
  // The title stays on buffer 0 until the first scene frame, drawn into buffer 1, is shown.
  u32 buffer = 1;
  for (u32 frame = 0;; frame++)
  {
    media_step(frame);
    pad_read();
    scene_build(frame, buffer);
    gpu_wait_drawn();
    wait_vblank(SCENE_VBLANK(title_vblank, frame));
    if (frame > 0)
      gpu_show(buffer ^ 1);
    scene_draw(buffer);
    *(volatile u32*)SHOWCASE_FRAMES_ADDR = frame + 1;
    buffer ^= 1;
  }
}
