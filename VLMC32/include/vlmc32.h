/* The card interface library: programs reach the motion-controller cards through these
 * exports. Every export that takes an `err` argument returns non-zero on success and writes
 * 0, a system error code, or one of the library's own codes below to *err.
 *
 * Card numbers are 1-based here (1..8; the NT 4 build 1..4). Window and memory-block handles
 * are the 32-bit handles of the window-message and memory-block layers. */
#ifndef VLMC32_H
#define VLMC32_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int VLMC_BOOL;          /* non-zero is TRUE */
typedef uint32_t VLMC_HWND;     /* a window of the message layer */
typedef uint32_t VLMC_HGLOBAL;  /* a memory block; names a VLMC_ERROR_BUFFER */
typedef intptr_t VLMC_HANDLE;   /* the NT 4 build's control device */

#define VLMC_INVALID_HANDLE_VALUE ((VLMC_HANDLE)-1)

/* Posted to every registered window for each asynchronous card message:
 * wParam 3, lParam the VLMC_HGLOBAL of the message's VLMC_ERROR_BUFFER. */
#define WM_VQ_ASYNC_MESSAGE 3024u
#define VLMC_ASYNC_WPARAM 3u

/* The library's own error codes. */
#define VLMC_ERR_TIMEOUT 0xE0800002u     /* the driver's exchange timed out */
#define VLMC_ERR_CUT 0xE0800007u         /* a text was cut to fit the caller's buffer */
#define VLMC_ERR_BAD_ARGUMENT 0xE0800022u /* fast data: index, axis or pointer invalid */
#define VLMC_ERR_FAILED 0xE0800032u      /* the request failed; the reply holds the system's text */
#define VLMC_ERR_CARD 0xE0030027u        /* the card answered with an error text */
/* The same codes of the NT 4 build (libvlmc32nt4). */
#define VLMC_NT4_ERR_TIMEOUT 0x00800002u
#define VLMC_NT4_ERR_CUT 0x00800007u
#define VLMC_NT4_ERR_BAD_ARGUMENT 0x00800022u
#define VLMC_NT4_ERR_FAILED 0x00040027u
#define VLMC_NT4_ERR_CARD 0x00030027u

#pragma pack(push, 1)
/* The driver's version as the caller receives it (53 bytes). */
typedef struct VLMC_VERSION_INFO {
    uint32_t MajorVersion;
    uint32_t MinorVersion;
    uint32_t MinorSubVersion;
    char BuildType;
    char BuildTimeStamp[40]; /* not terminated when all 40 are used: clear the record first */
} VLMC_VERSION_INFO;

/* A card's configuration (26 bytes). */
typedef struct VLMC_ADAPTER_CONFIG {
    uint32_t dwBusType;
    int32_t bActive;
    uint32_t dwDpramMemoryBase;
    uint32_t dwDpramMemorySize;
    uint32_t dwIRQ;
    uint32_t dwSerialNumber;
    uint8_t VlmcVersion;
    uint8_t VlmcProtocol;
} VLMC_ADAPTER_CONFIG;
#pragma pack(pop)

/* Open, close, version, configuration. */
VLMC_BOOL VqiVlmcOpen(VLMC_HANDLE* control, int* err, int* count);
VLMC_BOOL VqiVlmcClose(VLMC_HANDLE control, int* err);
int VqiVlmcIsAdapterActive(int card);
VLMC_BOOL VqiVlmcGetVersion(int* err, VLMC_VERSION_INFO* version);
VLMC_BOOL VqiVlmcGetAdapterConfig(int card, int* err, VLMC_ADAPTER_CONFIG* config);

/* Commands and files. replySize: in the size of reply, out the reply's length. */
VLMC_BOOL VqiVlmcExecuteCmd(int card, int* err, uint32_t flags, uint32_t timeout, const char* command,
                            char* reply, int* replySize);
VLMC_BOOL VqiVlmcGetFile(int card, int* err, uint32_t timeout, const char* hostFile, const char* command,
                         char* reply, int* replySize);
VLMC_BOOL VqiVlmcPutFile(int card, int* err, uint32_t timeout, const char* hostFile, const char* command,
                         char* reply, int* replySize);
VLMC_BOOL VqiVlmcSetTimeout(int card, int* err, uint16_t timeout);
VLMC_BOOL VqiVlmcReset(int card, int* err);

/* Asynchronous card messages. */
VLMC_BOOL VqiVlmcRegister(int card, VLMC_HWND window, int* err);
VLMC_BOOL VqiVlmcUnregister(int card, int* err);
VLMC_BOOL VqiVlmcGetErrorBuffer(VLMC_HGLOBAL buffer, int* cardIndex, char** text, int* length, char* type);
VLMC_BOOL VqiVlmcReleaseErrorBuffer(VLMC_HGLOBAL buffer);
uint32_t VqiVlmcParseAsyncMessage(const void* message, void* output, uint32_t outputSize);

/* Fast data. Value indexes 1..8, axes 1..16. */
VLMC_BOOL VqiVlmcGetVout(int card, int* err, uint32_t* value);
VLMC_BOOL VqiVlmcSetVin(int card, int* err, uint32_t value);
VLMC_BOOL VqiVlmcGetVin(int card, int* err, uint32_t* value);
VLMC_BOOL VqiVlmcGetDout(int card, int* err, uint32_t* value);
VLMC_BOOL VqiVlmcGetDin(int card, int* err, uint32_t* value);
VLMC_BOOL VqiVlmcGetMcDouble(int card, int* err, int index, double* value);
VLMC_BOOL VqiVlmcGetMcInteger(int card, int* err, int index, int32_t* value);
VLMC_BOOL VqiVlmcSetHostInteger(int card, int* err, int index, int32_t value);
VLMC_BOOL VqiVlmcGetHostInteger(int card, int* err, int index, int32_t* value);
VLMC_BOOL VqiVlmcSetHostDouble(int card, int* err, int index, double value);
VLMC_BOOL VqiVlmcGetHostDouble(int card, int* err, int index, double* value);
VLMC_BOOL VqiVlmcGetAxisData(int card, int* err, int axis, double* positionFeedback, double* velocityFeedback,
                             uint16_t* status);

/* NT 4 build only (libvlmc32nt4). */
VLMC_BOOL VqiVlmcSetAdapterConfig(int card, int* err, uint32_t value1, uint32_t value2);

#ifdef __cplusplus
}
#endif

#endif /* VLMC32_H */
