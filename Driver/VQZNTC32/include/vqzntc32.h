/* vqzntc32.h - the Windows 95 card library (libvqzntc32.so), as the Windows 95 build of the
 * device API (libvqapi32_95.so) reaches the motion-controller cards through it.
 *
 * Plain C functions, one per entry point, named without the calling-convention decoration
 * of the original's import names (`_VQI32ZentaExecuteCmd@32` is VQI32ZentaExecuteCmd here).
 * Each argument is 32 bits wide except the doubles, as the decorations' byte counts give.
 *
 * Conventions
 *  - card: the controller's card number, 1 to 8, as a 16-bit value.
 *  - process: the caller's process word; the device API always passes 0. Each process word
 *    has at most one registered window.
 *  - Results are values of the device API's error table, passed on by it unchanged:
 *      0          success
 *      0x800000|n an error of the device API's table (0x800002 time-out, 0x800004 no such
 *                 card, 0x800007 reply cut to the buffer, 0x800017 the request failed,
 *                 0x800022 bad argument)
 *      0x30027    the card answered with an error text; it is in the reply buffer
 *  - Asynchronous card messages reach every registered window as VQZ_WM_ASYNC_MESSAGE with
 *    wParam VQZ_ASYNC_WPARAM and a message handle as lParam. The handle is a movable memory
 *    block of the memory-block layer (VQZ_MESSAGE_SIZE bytes: the card number as a 32-bit
 *    word at 0, the card's text from byte 4 with its NUL, the type character at byte 746).
 *    The receiver locks it with VQI32GlobalLock (or the memory-block layer directly) and
 *    gives it back with VQI32ZentaReleaseErrorBuffer.
 *  - Windows and message handles are the 32-bit handles of the window-message and
 *    memory-block layers, shared with the program.
 */
#ifndef VQZNTC32_H
#define VQZNTC32_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VQZ_WM_ASYNC_MESSAGE 3024u /* WM_USER + 2000 */
#define VQZ_ASYNC_WPARAM 3u

#define VQZ_MESSAGE_SIZE 748u
#define VQZ_MESSAGE_TEXT_OFFSET 4u
#define VQZ_MESSAGE_TEXT_SIZE 742u
#define VQZ_MESSAGE_TYPE_OFFSET 746u

/* Modes of VQI32ZentaExecuteCmd */
#define VQZ_MODE_COMMAND 0u  /* buffer receives the reply; size is its size */
#define VQZ_MODE_GET_FILE 1u /* buffer holds the host file's path on entry, the reply on return */
#define VQZ_MODE_PUT_FILE 2u
#define VQZ_FILE_BUFFER_SIZE 512u /* the buffer of a file transfer */

#define VQZ_OK 0x000000u
#define VQZ_ERROR_TIMEOUT 0x800002u
#define VQZ_ERROR_NO_CARD 0x800004u
#define VQZ_ERROR_CUT 0x800007u
#define VQZ_ERROR_FAILED 0x800017u
#define VQZ_ERROR_ARGUMENT 0x800022u
#define VQZ_ERROR_CARD_REPLY 0x30027u

/* Registration of the window that receives the cards' asynchronous messages. The first
   registration opens the cards, the last unregistration closes them. Call both from the
   thread that pumps the window's messages. */
uint32_t VQI32ZentaRegister(uint32_t process, uint32_t window);
uint32_t VQI32ZentaUnregister(uint32_t process, uint32_t window);

/* A command (mode 0) or a file transfer (modes 1 and 2); the reply is NUL-terminated
   within size bytes. window is the caller's registered window (not needed here). */
uint32_t VQI32ZentaExecuteCmd(int16_t card, uint32_t process, uint32_t window, uint32_t mode,
                              uint32_t timeout, const char* command, char* buffer, uint32_t size);

/* Message handles. */
void* VQI32GlobalLock(uint32_t message);
int32_t VQI32GlobalUnlock(uint32_t message); /* non-zero while still locked, as the system's */
/* The message text as it is shown: at most size-1 characters and a NUL. */
uint32_t VQI32ZentaParseAsyncMessage(const char* source, char* output, uint32_t size);
uint32_t VQI32ZentaReleaseErrorBuffer(uint32_t message);

/* Fast data. Indexes 1 to 8, axes 1 to 16. */
uint32_t VQI32ZentaSetSwin(int16_t card, uint32_t process, uint32_t value);
uint32_t VQI32ZentaGetSwin(int16_t card, uint32_t process, uint32_t* value);
uint32_t VQI32ZentaGetSwout(int16_t card, uint32_t process, uint32_t* value);
/* word receives the switch-output word, then the digital inputs and outputs. */
uint32_t VQI32ZentaGetFastOutputs(int16_t card, uint32_t process, uint32_t* word,
                                  uint32_t* digitalInputs, uint32_t* digitalOutputs);
uint32_t VQI32ZentaGetMCDouble(int16_t card, uint32_t process, int32_t index, double* value);
uint32_t VQI32ZentaGetMCInt(int16_t card, uint32_t process, int32_t index, int32_t* value);
uint32_t VQI32ZentaGetHostInt(int16_t card, uint32_t process, int32_t index, int32_t* value);
uint32_t VQI32ZentaGetHostDouble(int16_t card, uint32_t process, int32_t index, double* value);
uint32_t VQI32ZentaSetHostInt(int16_t card, uint32_t process, int32_t index, int32_t value);
uint32_t VQI32ZentaSetHostDouble(int16_t card, uint32_t process, int32_t index, double value);
uint32_t VQI32ZentaGetAxisFastData(int16_t card, uint32_t process, int32_t axis,
                                   double* positionFeedback, double* velocityFeedback,
                                   int16_t* status);

#ifdef __cplusplus
}
#endif

#endif /* VQZNTC32_H */
