/*
 * vqapi32.h - public C interface of the device API library (libvqapi32.so).
 *
 * Every program of the tool set reaches drives and controllers through these exports:
 * the device model (serial axes, controllers, SERCOS axes, controller groups), command
 * execution and file transfer over the card, Ethernet and serial roads, drive and
 * controller variables through the product-table libraries, device table files,
 * asynchronous device messages and error texts.
 *
 * Conventions
 *  - Plain C functions with the exact names and argument order of the original exports, so
 *    a program written against the original interface ports by recompiling. The
 *    original's calling convention is the platform's standard one; VQAPI_CALL is empty here.
 *  - Strings are NUL-terminated byte strings (Windows-1252 text), copied in and out.
 *    Texts come back in caller buffers passed with their length; the library writes at
 *    most length-1 characters and a NUL.
 *  - Handles are 32-bit ids validated by the library (an id with a generation in a table),
 *    never pointers; 0 is "no device" / failure. A stale handle is refused, not followed.
 *  - Every export returns a VQApiErrorCode (0 = success), a handle, a count or a class.
 *    Exports that need the library's per-process context and find none return
 *    VQ_ERROR_NO_CONTEXT, or 0 for handle, count and class results.
 *
 * Items marked "(width chosen here)" are integer widths the original interface leaves to
 * the caller's declarations; the library must read them as stated in the comment.
 */
#ifndef VQAPI32_H
#define VQAPI32_H

#include <stdint.h>

#ifndef VQAPI_CALL
#define VQAPI_CALL
#endif

#ifndef VQAPI_EXPORT
#if defined(__GNUC__)
#define VQAPI_EXPORT __attribute__((visibility("default")))
#else
#define VQAPI_EXPORT
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------------------ */
/* Types                                                                                */

typedef uint32_t VQApiErrorCode; /* 0 success; see the VQ_ERROR_* values below          */
typedef uint32_t VQHANDLE;       /* device handle (axis, group, controller); 0 = none    */
typedef uint32_t VQITERATOR;     /* device iterator handle; 0 = none                     */
typedef uint32_t VQCONTEXT;      /* the library's per-process context, as handed to the
                                    product-table libraries and taken by VQIExecuteCmd*  */
typedef uint32_t VQHWND;         /* window handle (the window layer's 32-bit handle)     */
typedef uint32_t VQHGLOBAL;      /* movable memory block handle (VQAsyncMessage block)   */

/* ------------------------------------------------------------------------------------ */
/* Device codes                                                                          */

/* VQProductClass */
#define VQ_CLASS_AXIS 1
#define VQ_CLASS_GROUP 2
#define VQ_CLASS_CONTROLLER 3

/* VQProductType (also the index of the product-table library serving the device) */
#define VQ_PRODUCT_DRIVE 1
#define VQ_PRODUCT_SERCOS_DRIVE 2
#define VQ_PRODUCT_CONTROLLER 3

/* VQCommType */
#define VQ_COMM_SERIAL 1
#define VQ_COMM_SERIAL_MULTI 2
#define VQ_COMM_SERCOS 3
#define VQ_COMM_CARD 4
#define VQ_COMM_ETHERNET 5
#define VQ_COMM_SERIAL_CONTROLLER 6 /* not in the Windows 95 build */

/* Iterator kinds of VQCreateDeviceIterator */
#define VQ_ITERATE_ALL 0         /* controllers, then groups, then axes */
#define VQ_ITERATE_AXES 1
#define VQ_ITERATE_GROUPS 2
#define VQ_ITERATE_CONTROLLERS 3

/* Capacities and sizes */
#define VQ_MAX_CONTROLLER_AXES 32   /* axis capacity of a controller and of a group */
#define VQ_DEVICE_NAME_SIZE 256     /* name field; at most 254 characters            */
#define VQ_DESCRIPTOR_SIZE 32       /* controller descriptor kept in the record       */
#define VQ_COMMAND_TIMEOUT 0x540BE400u /* time-out value every public export passes
                                          (the Windows 95 build passes 1000)          */
#define VQ_REPLY_SCRATCH_SIZE 512   /* internal reply buffer of VQExecuteCmd / files  */
#define VQ_DEVICE_TEXT_SIZE 512     /* last device error text and raw reply           */

/* ------------------------------------------------------------------------------------ */
/* Asynchronous device messages                                                          */

/* Posted to the handler window given to VQAsyncSetHandler; lParam is the VQHGLOBAL of a
   VQAsyncMessage block, which the receiver reads and frees with VQAsyncGetMessage. */
#define WM_VQ_ASYNC_MESSAGE 3024     /* WM_USER + 2000 */
#define WM_VQ_NO_ERROR_BUFFERS 3025  /* WM_USER + 2001, to the library's hidden window */

/* VQAsyncMessage block: 748 bytes
     offset 0    4 bytes   32-bit 0
     offset 4  742 bytes   message text, NUL-terminated, at most 741 characters
     offset 746  1 byte    message type character
     offset 747  1 byte    0 */
#define VQ_ASYNC_MESSAGE_SIZE 748
#define VQ_ASYNC_TEXT_OFFSET 4
#define VQ_ASYNC_TEXT_SIZE 742
#define VQ_ASYNC_TYPE_OFFSET 746

/* Ethernet controller table slots of VQTCPGetDeviceInformation */
#define VQ_TCP_NAME_SLOT 20    /* 19 characters and a NUL (names and addresses) */
#define VQ_TCP_SERIAL_SLOT 10  /* 9 characters and a NUL */

/* ------------------------------------------------------------------------------------ */
/* VQApiErrorCode values                                                                 */
/*   0                       success                                                     */
/*   0x800000 | id           an error of this library; id = text number in its table     */
/*   0x810000 | id           an error of the Ethernet control server (its text table)    */
/*   other, bit 0x800000 off a device error; high 16 bits (signed) = product-table index */
/*                           of the library that parses the reply (0x30027: controller)  */
/*   system error codes and the card interface library's values pass through unchanged   */

#define VQ_SUCCESS 0x000000u
#define VQ_ERROR_BASE 0x800000u
#define VQ_TCP_ERROR_BASE 0x810000u

#define VQ_ERROR_BAD_CRC 0x800001u              /*  1 Bad CRC value in communication */
#define VQ_ERROR_TIMEOUT 0x800002u              /*  2 Device timed out */
#define VQ_ERROR_BAD_DEVICE_ID 0x800003u        /*  3 Bad device ID */
#define VQ_ERROR_NOT_INSTALLED 0x800004u        /*  4 Device not installed */
#define VQ_ERROR_RESOURCE_LOCK 0x800005u        /*  5 Resource lock failed */
#define VQ_ERROR_NO_DATA 0x800006u              /*  6 No data available */
#define VQ_ERROR_BUFFER_TOO_SMALL 0x800007u     /*  7 Buffer too small for output */
#define VQ_ERROR_SEND_FAILED 0x800009u          /*  9 Send message failed */
#define VQ_ERROR_NO_ACK 0x80000Au               /* 10 Failed to receive ACK/NAK */
#define VQ_ERROR_NOT_ACCEPTED 0x80000Bu         /* 11 Message not accepted */
#define VQ_ERROR_PROTOCOL 0x80000Cu             /* 12 Protocol error occurred */
#define VQ_ERROR_NO_RESPONSE 0x80000Du          /* 13 Device failed to respond */
#define VQ_ERROR_UNKNOWN_MESSAGE 0x80000Eu      /* 14 Unknown message type received */
#define VQ_ERROR_MEMORY_LOCK 0x80000Fu          /* 15 Memory lock failed */
#define VQ_ERROR_CREATE_FILE 0x800010u          /* 16 Failed to create file */
#define VQ_ERROR_OPEN_FILE 0x800011u            /* 17 Failed to open file */
#define VQ_ERROR_FIND_FILE 0x800012u            /* 18 Failed to find file */
#define VQ_ERROR_END_OF_FILE 0x800013u          /* 19 Unexpected end-of-file reached */
#define VQ_ERROR_NO_CONTEXT 0x800014u           /* 20 No context specified */
#define VQ_ERROR_MEMORY_ALLOC 0x800015u         /* 21 Memory allocation failed */
#define VQ_ERROR_INVALID_PRODUCT 0x800016u      /* 22 Invalid product type specified */
#define VQ_ERROR_SYSTEM 0x800017u               /* 23 System error occurred */
#define VQ_ERROR_NAME_NOT_FOUND 0x800018u       /* 24 Failed to find name */
#define VQ_ERROR_INVALID_TYPE 0x800019u         /* 25 Invalid type specified */
#define VQ_ERROR_NO_DEFAULT 0x80001Au           /* 26 No default value available */
#define VQ_ERROR_NO_LIMITS 0x80001Bu            /* 27 No max or min value available */
#define VQ_ERROR_BAD_IRQ 0x80001Cu              /* 28 Bad IRQ number specified */
#define VQ_ERROR_ERROR_FORMAT 0x80001Du         /* 29 Invalid error format encountered */
#define VQ_ERROR_NOT_IMPLEMENTED 0x80001Eu      /* 30 Not implemented */
#define VQ_ERROR_MESSAGE_NOT_FOUND 0x80001Fu    /* 31 Message not found */
#define VQ_ERROR_NOTE_DEVICE_ERROR 0x800020u    /* 32 Note a device error */
#define VQ_ERROR_OPEN_DEVICE 0x800021u          /* 33 Failed to open device */
#define VQ_ERROR_PARAMETER 0x800022u            /* 34 Parameter value invalid */
#define VQ_ERROR_DEVICE_CONTEXT 0x800023u       /* 35 Invalid device context */
#define VQ_ERROR_GROUP_FULL 0x800024u           /* 36 Maximum number of axis in group exceeded */
#define VQ_ERROR_ALREADY_IN_GROUP 0x800025u     /* 37 Axis is already in group */
#define VQ_ERROR_DEVICE_NOT_FOUND 0x800026u     /* 38 Failed to find device */
#define VQ_ERROR_DEVICE_ERROR 0x800027u         /* 39 Device error occurred */
#define VQ_ERROR_WRITE_FILE 0x800028u           /* 40 Failed to write to file */
#define VQ_ERROR_READ_FILE 0x800029u            /* 41 Failed to read from file */
#define VQ_ERROR_CONFIG_EXISTS 0x80002Au        /* 42 System configuration already exists */
#define VQ_ERROR_DEVICE_EXISTS 0x80002Bu        /* 43 Device already exists */
#define VQ_ERROR_NO_HIDDEN_WINDOW 0x80002Cu     /* (no text) hidden window not created */
#define VQ_ERROR_PRODUCT_FUNCTION 0x800030u     /* 48 Failed to load product DLL function */
#define VQ_ERROR_NO_CONTROLLER 0x800031u        /* 49 No controller for device */
#define VQ_ERROR_SINK_CONNECT 0x800032u         /* 50 Failed to conenct the sink to the TCPIP Server Control */
#define VQ_ERROR_INTERFACE_ALLOC 0x800033u      /* 51 Failed to allocate interface pointer ... */
#define VQ_ERROR_INTERFACE_POINTER 0x800034u    /* 52 Invalid TCPIP Server Control Interface Pointer */
#define VQ_ERROR_SINK_POINTER 0x800035u         /* 53 Invalid TCPIP Server Control Sink Pointer */
#define VQ_ERROR_SERVER_INIT 0x800036u          /* 54 VQTCPIP.EXE could not be initialized. ... */
#define VQ_ERROR_HANDLER_TABLE_FULL 0x800037u   /* 55 Asynchronous message handler table is full */
#define VQ_ERROR_SYNTAX 0x800100u               /* 256 Syntax error */

/* A controller's error reply (product-table index 3, text 0x27). */
#define VQ_DEVICE_ERROR_CONTROLLER_REPLY 0x30027u
/* The card interface library's own values that reach callers unchanged. */
#define VQ_CARD_ERROR_REPLY 0xE0030027u
#define VQ_CARD_ERROR_TIMEOUT 0xE0800002u
#define VQ_CARD_ERROR_REPLY_CUT 0xE0800007u
#define VQ_CARD_ERROR_REQUEST 0xE0800032u
#define VQ_CARD_ERROR_INDEX 0xE0800022u

/* ------------------------------------------------------------------------------------ */
/* Exports, by ordinal                                                                   */

/* 1, 2: library context */
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQInitialize(void);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQTerminate(void);

/* 3 to 6: commands and files */
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQExecuteCmd(VQHANDLE device, const char* command);
/* reply receives at most length-1 characters and a NUL; length 0 is refused. */
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQExecuteCmdResponse(VQHANDLE device, const char* command,
                                                            char* reply, int32_t length);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQGetFile(VQHANDLE controller, const char* command,
                                                 const char* hostPath);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQPutFile(VQHANDLE controller, const char* command,
                                                 const char* hostPath);

/* 7, 8: not assigned */

/* 9, 10: asynchronous message handler window */
VQAPI_EXPORT VQHWND VQAPI_CALL VQAsyncGetHandler(void);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQAsyncSetHandler(VQHWND window);

/* 11 to 34: device model */
VQAPI_EXPORT VQHANDLE VQAPI_CALL VQCreateSerialAxis(int32_t productType, const char* name,
                                                    int32_t commType, const char* port);
VQAPI_EXPORT VQHANDLE VQAPI_CALL VQCreateSercosAxis(int32_t productType, const char* name,
                                                    VQHANDLE controller);
/* cardNumber: 16-bit, 1 to 4 for comm type 4 (width as the original reads it).
   descriptor: comm type 5 "DP:", "IP:", "SN:" or "NM:" and text (4 to 18 characters);
   comm type 6 "port baud parity dataBits stopBits"; comm type 1 any non-empty text. */
VQAPI_EXPORT VQHANDLE VQAPI_CALL VQCreateController(int32_t productType, const char* name,
                                                    int32_t commType, int16_t cardNumber,
                                                    const char* descriptor);
VQAPI_EXPORT VQHANDLE VQAPI_CALL VQCreateControllerGroup(const char* name, VQHANDLE controller);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQDestroyDevice(VQHANDLE device);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQAddAxisToGroup(VQHANDLE group, VQHANDLE axis);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQRemoveAxisFromGroup(VQHANDLE group, VQHANDLE axis);
VQAPI_EXPORT VQITERATOR VQAPI_CALL VQCreateDeviceIterator(int32_t kind, VQHANDLE parent);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQDestroyDeviceIterator(VQITERATOR iterator);
VQAPI_EXPORT VQHANDLE VQAPI_CALL VQGetNextDevice(VQITERATOR iterator);
VQAPI_EXPORT VQHANDLE VQAPI_CALL VQGetPrevDevice(VQITERATOR iterator);
VQAPI_EXPORT int32_t VQAPI_CALL VQGetDeviceProductClass(VQHANDLE device);
VQAPI_EXPORT int32_t VQAPI_CALL VQGetDeviceProductType(VQHANDLE device);
VQAPI_EXPORT VQHANDLE VQAPI_CALL VQGetAxisController(VQHANDLE device);
VQAPI_EXPORT int32_t VQAPI_CALL VQGetDeviceCommType(VQHANDLE device);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQGetDeviceCommPort(VQHANDLE device, char* buffer,
                                                           int32_t length);
/* A name of length characters or more is cut to length-1 and gives VQ_ERROR_BUFFER_TOO_SMALL. */
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQGetDeviceName(VQHANDLE device, char* buffer,
                                                       int32_t length);
VQAPI_EXPORT int16_t VQAPI_CALL VQGetControllerID(VQHANDLE device);
VQAPI_EXPORT int16_t VQAPI_CALL VQGetMaxControllerAxis(VQHANDLE device);
/* The four values are stored as 16-bit numbers (the width of the original record);
   VQIPSetBaudRate receives baud sign-extended from 16 bits. */
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQDeviceSetCommProperties(VQHANDLE device, int16_t baud,
                                                                 int16_t dataBits, int16_t parity,
                                                                 int16_t stopBits);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQDeviceSetCheckSum(VQHANDLE device, int32_t flag);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQDeviceSetEcho(VQHANDLE device, int32_t flag);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQDeviceSetPrompt(VQHANDLE device, int32_t flag);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQDeviceSetErrorMsgSuspend(VQHANDLE device, int32_t flag);

/* 35, 36: device table file (*.TBL). When the writer's file cannot be created or written
   (0x800011, 0x800028), errno holds the system's reason on return. */
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQWriteDeviceFile(const char* path);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQReadDeviceFile(const char* path);

/* 37 to 48: drive and controller variables through the product-table libraries */
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQVariableDriveGetLongValue(VQHANDLE device, const char* name,
                                                                   int32_t* value);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQVariableControllerGetLongValue(VQHANDLE device,
                                                                        const char* name,
                                                                        int32_t* value);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQVariableDriveGetDblValue(VQHANDLE device, const char* name,
                                                                  double* value);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQVariableControllerGetDblValue(VQHANDLE device,
                                                                       const char* name,
                                                                       double* value);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQVariableDriveGetStringValue(VQHANDLE device,
                                                                     const char* name, char* buffer,
                                                                     int32_t len);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQVariableControllerGetStringValue(VQHANDLE device,
                                                                          const char* name,
                                                                          char* buffer, int32_t len);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQVariableDriveSetLongValue(VQHANDLE device, const char* name,
                                                                   int32_t value);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQVariableControllerSetLongValue(VQHANDLE device,
                                                                        const char* name,
                                                                        int32_t value);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQVariableDriveSetDblValue(VQHANDLE device, const char* name,
                                                                  double value);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQVariableControllerSetDblValue(VQHANDLE device,
                                                                       const char* name,
                                                                       double value);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQVariableDriveSetStringValue(VQHANDLE device,
                                                                     const char* name,
                                                                     const char* text);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQVariableControllerSetStringValue(VQHANDLE device,
                                                                          const char* name,
                                                                          const char* text);

/* 49 to 51: error texts. length is read as a signed 16-bit number by VQErrorGetMessage
   (width of the argument chosen here: 32 bits). */
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQErrorGetMessage(VQApiErrorCode code, char* buffer,
                                                         int32_t length);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQErrorGetDeviceMessage(VQApiErrorCode* code, char* buffer,
                                                               int32_t length);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQErrorGetOriginalDeviceMessage(char* buffer,
                                                                       int32_t length);

/* 52, 53: asynchronous messages. VQAsyncGetMessage copies the block's text (at most
   length-1 characters, up to two trailing CR/LF removed) and type, and frees the block.
   VQAsyncEnableMessages keeps the flag's low 16 bits: 1 forwards, 0 drops. */
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQAsyncGetMessage(VQHGLOBAL block, char* buffer,
                                                         int32_t length, char* type);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQAsyncEnableMessages(int32_t flag);

/* 54 to 65: card data (card controllers, comm type 4). Index and axis arguments are
   reduced to their low 16 bits; indices 1 to 8, axes 1 to 16. */
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQMCSetVin(VQHANDLE controller, uint32_t value);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQMCGetVin(VQHANDLE controller, uint32_t* value);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQMCGetVout(VQHANDLE controller, uint32_t* value);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQMCGetDin(VQHANDLE controller, uint32_t* value);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQMCGetDout(VQHANDLE controller, uint32_t* value);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQMCGetMCDouble(VQHANDLE controller, int32_t index,
                                                       double* value);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQMCGetMCInteger(VQHANDLE controller, int32_t index,
                                                        int32_t* value);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQMCSetHostInteger(VQHANDLE controller, int32_t index,
                                                          int32_t value);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQMCGetHostInteger(VQHANDLE controller, int32_t index,
                                                          int32_t* value);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQMCSetHostDouble(VQHANDLE controller, int32_t index,
                                                         double value);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQMCGetHostDouble(VQHANDLE controller, int32_t index,
                                                         double* value);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQMCGetAxisData(VQHANDLE controller, int32_t axis,
                                                       double* positionFeedback,
                                                       double* velocityFeedback, int16_t* status);

/* 66, 67: commands with an explicit context, for the product-table libraries. length is
   the most the transport may write before its NUL (the buffer holds length+1 bytes). */
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQIExecuteCmd(VQCONTEXT context, VQHANDLE device,
                                                     uint32_t timeout, const char* command);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQIExecuteCmdResponse(VQCONTEXT context, VQHANDLE device,
                                                             uint32_t timeout, const char* command,
                                                             char* reply, int32_t length);

/* 68 */
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQMCGetNumControllers(int16_t* count);
/* 69 */
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQDeviceGetCommProperties(VQHANDLE device, int16_t* baud,
                                                                 int16_t* dataBits,
                                                                 int16_t* parity,
                                                                 int16_t* stopBits);
/* 70 */
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQResetProtocol(VQHANDLE controller);
/* 71: the system's text for a system error code; returns its number of characters
   (0 when there is none). Needs no context. */
VQAPI_EXPORT int32_t VQAPI_CALL VQFormatMessage(uint32_t code, char* buffer, int32_t size);

/* 72 to 74: Ethernet controllers known to the Ethernet control server. Need no context.
   VQTCPGetDeviceInformation fills count slots of each array: names and addresses
   VQ_TCP_NAME_SLOT bytes each, serial numbers VQ_TCP_SERIAL_SLOT bytes, DIP switches as
   16-bit numbers (width of count chosen here: 32 bits). */
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQTCPRefreshDevices(void);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQTCPGetDeviceInformation(char (*names)[VQ_TCP_NAME_SLOT],
                                                                 char (*addresses)[VQ_TCP_NAME_SLOT],
                                                                 char (*serials)[VQ_TCP_SERIAL_SLOT],
                                                                 int16_t* dips, int32_t count);
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQTCPGetNumDevices(int16_t* count);

/* 75: as VQCreateSerialAxis, then opens the port (9600,N,8,1). */
VQAPI_EXPORT VQHANDLE VQAPI_CALL VQCreateSerialAxisEx(int32_t productType, const char* name,
                                                      int32_t commType, const char* port);

/* 76 (not in the Windows 95 build): the handler window into row 0 of the shared table;
   returns 0, or 1 when row 0 has no free slot. The first argument is ignored. */
VQAPI_EXPORT int32_t VQAPI_CALL VQAddToEthernetTable(int32_t ignored, const char* text);

/* 77 (not in the Windows 95 build): host doubles 1..count from values[0..count-1], then
   the switch-input word from the low 32 bits of values[12] (values holds at least 13). */
VQAPI_EXPORT VQApiErrorCode VQAPI_CALL VQMCSendPipeModeData(VQHANDLE controller,
                                                            const double* values, int32_t count);

/* ------------------------------------------------------------------------------------ */
/* Not in the original interface: the program's turn while a call waits.
   The original's calls kept dispatching window messages while they waited. A program whose
   windows are not served by the library's message queues (one with its own event loop) sets a
   hook here: a call that waits for the far end (the Ethernet control server and the
   controllers behind it) calls it with VQ_WAIT_BEGIN as its wait begins, with VQ_WAIT_SERVE
   every few milliseconds while it waits, and with VQ_WAIT_END when the wait has ended, on the
   calling thread. SERVE is the program's turn to keep its windows alive (paint, run its
   timers); the program holds its user's input from BEGIN to END and hands it on after END,
   between two calls, so that nothing the user does starts a call inside another call's wait.
   Waits nest (BEGIN and END in pairs) when something that ran in a SERVE made a call of its
   own. The hook must not throw. NULL takes it away; the last one set is the one used. */
#define VQ_WAIT_BEGIN 0
#define VQ_WAIT_SERVE 1
#define VQ_WAIT_END 2
typedef void(VQAPI_CALL* VQWAITHOOK)(void* context, int32_t phase);
VQAPI_EXPORT void VQAPI_CALL VQSetWaitHook(VQWAITHOOK hook, void* context);

/* ------------------------------------------------------------------------------------ */
/* Entry points the library looks up by name in a product-table library
   (libvqvltb32.so for product types 1 and 2, libvqmctb32.so for 3). */

typedef VQApiErrorCode(VQAPI_CALL* VQIPInitializeTableFn)(void);
typedef VQApiErrorCode(VQAPI_CALL* VQIPVariableGetLongValueFn)(VQCONTEXT, VQHANDLE, const char*,
                                                              int32_t*);
typedef VQApiErrorCode(VQAPI_CALL* VQIPVariableGetDblValueFn)(VQCONTEXT, VQHANDLE, const char*,
                                                             double*);
typedef VQApiErrorCode(VQAPI_CALL* VQIPVariableGetStringValueFn)(VQCONTEXT, VQHANDLE, const char*,
                                                                char*, int32_t);
typedef VQApiErrorCode(VQAPI_CALL* VQIPVariableSetLongValueFn)(VQCONTEXT, VQHANDLE, const char*,
                                                              int32_t);
typedef VQApiErrorCode(VQAPI_CALL* VQIPVariableSetDblValueFn)(VQCONTEXT, VQHANDLE, const char*,
                                                             double);
typedef VQApiErrorCode(VQAPI_CALL* VQIPVariableSetStringValueFn)(VQCONTEXT, VQHANDLE, const char*,
                                                                const char*);
typedef VQApiErrorCode(VQAPI_CALL* VQIPSetBaudRateFn)(VQCONTEXT, VQHANDLE, int32_t);
/* reply text, out error code, out error text, its size (512) */
typedef VQApiErrorCode(VQAPI_CALL* VQIPParseErrorFn)(const char*, VQApiErrorCode*, char*, int32_t);

#ifdef __cplusplus
}
#endif

#endif /* VQAPI32_H */
