// Results of the pcdrv executable, shared with the host test: each call's v0
// and v1, in the order the program makes them.
#pragma once

#define PCDRV_RESULTS_ADDR 0x80180000u
#define PCDRV_READ_BUFFER_ADDR 0x80181000u
#define PCDRV_READ_BUFFER_SIZE 16u

// Call indices; result i is v0 at PCDRV_RESULTS_ADDR + 8 * i, v1 after it.
#define PCDRV_R_INIT 0         /* PCinit */
#define PCDRV_R_OPEN_PARENT 1  /* open "../other": denied */
#define PCDRV_R_OPEN_LINKDIR 2 /* open "outside/secret" through a link out of the root: denied */
#define PCDRV_R_OPEN_LINK 3    /* open "link", a link to a file outside: denied */
#define PCDRV_R_OPEN_ROOT 4    /* open ".", the root itself: denied */
#define PCDRV_R_OPEN_FILE 5    /* open "sub/../file": handle 0 */
#define PCDRV_R_SEEK_END 6     /* seek -4 from the end of the 100-byte file: 96 */
#define PCDRV_R_READ 7         /* read 16 bytes there: the 4 that remain */
#define PCDRV_R_SEEK_BAD 8     /* seek with origin 3: fails */
#define PCDRV_R_CREATE 9       /* create "sub/new.txt": handle 1 */
#define PCDRV_R_WRITE 10       /* write PCDRV_WRITE_TEXT into it */
#define PCDRV_R_CLOSE 11       /* close it */
#define PCDRV_R_CLOSE_AGAIN 12 /* close it again: invalid handle */
#define PCDRV_R_OPEN_MANY 13   /* v0: how many more opens succeeded, v1: the result of the one that failed */
#define PCDRV_R_REINIT 14      /* PCinit closes them all */
#define PCDRV_R_OPEN_AFTER 15  /* open "file" again: handle 0 */
#define PCDRV_RESULT_COUNT 16

#define PCDRV_WRITE_TEXT "written by the guest"

// Written last, so a test can tell the program has finished.
#define PCDRV_DONE_ADDR (PCDRV_RESULTS_ADDR + 8u * PCDRV_RESULT_COUNT)
#define PCDRV_DONE_VALUE 0x600DF11Eu
