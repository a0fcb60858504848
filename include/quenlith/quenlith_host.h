/*
 * Quenlith host interface.
 *
 * A host loads the module (quenlith.dll on Windows, libquenlith.so on Linux)
 * and calls the plain C entry points below. All text crossing the interface is
 * UTF-16 (char16_t here, the same bits as wchar_t on Windows). Every entry
 * point runs on the calling thread; the module starts no thread of its own.
 *
 * Calling order:
 *   PlugInInfo at any time.
 *   Initialize / InitializeXml / CopySettings create an effect instance.
 *   LoadPreset, SavePreset, SavePresetXml, CreateSettingsWindow at any time on
 *   a live instance.
 *   SetStreamCallBack, OpenStream, ProcessStream (any number), CloseStream.
 *   Destroy every settings window of the instance, then Free it.
 *
 * Failure: no C++ exception ever leaves an entry point. When an entry point
 * cannot do its work (out of memory) it returns 0 and stores nothing in its
 * out argument; Free simply returns.
 *
 * Thread safety: calls on one instance must not overlap. Different instances
 * may be used on different threads at the same time.
 */
#ifndef QUENLITH_HOST_H
#define QUENLITH_HOST_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#if defined(_WIN32)
#define QUENLITH_API
#elif defined(__GNUC__)
#define QUENLITH_API __attribute__((visibility("default")))
#else
#define QUENLITH_API
#endif

#ifdef __cplusplus
class CSettings;
class enXml;
extern "C" {
#else
typedef struct CSettings CSettings;
typedef struct enXml enXml;
#endif

/* Plug-in information record, owned by the host. The host sets `size` to
 * sizeof(PlugInInfoRecord) (24 on 32-bit builds, 32 on 64-bit builds). */
typedef struct PlugInInfoRecord {
    int32_t size;
    int32_t word1;           /* 0 */
    const char16_t* name;    /* "Quenlith", static data of the module */
    const char16_t* vendor;  /* "Tamsel Ltd (CY)", static data of the module */
    int32_t word4;           /* 0x00050000 */
    int32_t word5;           /* 1 */
} PlugInInfoRecord;

/* One float buffer per channel with a common block length. The channel list
 * has the layout of the host's standard-library vector of float pointers:
 * three words of the vector's own bookkeeping, then its first-element,
 * past-the-end and capacity-end pointers. The module reads the channel list
 * through channelsBegin/channelsEnd only and never resizes it. */
typedef struct ChannelBufferSet {
    uint8_t flag;                   /* neither read nor changed by the module */
    void* vectorReserved[3];
    float** channelsBegin;          /* element i: channel i's buffer */
    float** channelsEnd;
    float** channelsCapacityEnd;
    uint32_t length;                /* samples per channel asked for */
    uint32_t produced;              /* samples per channel produced by the last ProcessStream */
    uint32_t spare;                 /* copied along, never read or set */
} ChannelBufferSet;

/* The host's pull callback: writes the next input samples of every channel
 * into set's buffers from index 0, at most set->length of them, and returns
 * that number. A number below set->length marks the end of the input. */
typedef int (*StreamCallBack)(void* context, ChannelBufferSet* set);

/* The stream's wave format, laid out as Windows' WAVEFORMATEX (18 bytes).
 * The module reads nChannels and nSamplesPerSec; samples are always 32-bit
 * floats in the channel buffer set. */
#pragma pack(push, 1)
typedef struct QuenlithWaveFormat {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
} QuenlithWaveFormat;
#pragma pack(pop)

/* Identity of the plug-in. Returns 1, or 0 (record untouched) when
 * info->size is not sizeof(PlugInInfoRecord). */
QUENLITH_API int PlugInInfo(PlugInInfoRecord* info);

/* Creates an instance and loads it from section `section` of the INI file
 * `iniPath` (null path: construction defaults). `reserved` is ignored.
 * Stores the instance in *out and returns 1. */
QUENLITH_API int Initialize(const char16_t* iniPath, const char16_t* section, int reserved,
                            CSettings** out);

/* Destroys an instance; null is accepted. Close its stream first. */
QUENLITH_API void Free(CSettings* settings);

/* Creates an instance with the source's callback, context and parameters and
 * no stream. Stores it in *out and returns 1. */
QUENLITH_API int CopySettings(CSettings** out, CSettings* source);

/* Read or write the five parameters in an INI section. A null path does
 * nothing. LoadPreset returns 1. SavePreset writes the five keys as one
 * update (on Linux the file is replaced whole, so it never holds a mix of old
 * and new values) and returns 1, or 0 when the file could not be written:
 * errno (Linux) or GetLastError (Windows) then says why. */
QUENLITH_API int LoadPreset(const char16_t* iniPath, const char16_t* section, int reserved,
                            CSettings* settings);
QUENLITH_API int SavePreset(const char16_t* iniPath, const char16_t* section, int reserved,
                            CSettings* settings);

/* Registers the pull callback and the context passed back to it. Returns 1. */
QUENLITH_API int SetStreamCallBack(StreamCallBack callback, void* context, CSettings* settings);

/* Stream driver: one engine per channel, pre-roll and drain hidden from the
 * host, so the output has exactly as many samples as the input. */
QUENLITH_API int OpenStream(CSettings* settings, const QuenlithWaveFormat* format);
QUENLITH_API int ProcessStream(ChannelBufferSet* set, CSettings* settings);
QUENLITH_API int CloseStream(CSettings* settings);

/* Settings-tree presets. The element classes coTree and enXml are in
 * quenlith_tree.h (C++). The host builds its tree, takes the element that
 * belongs to the effect and hands its address to these calls; below it each
 * parameter is a child element named "Pitch", "Timbre", "Adv", "PitchOn" or
 * "TimbreOn" whose attribute "Value" holds the decimal value.
 *
 * InitializeXml creates an instance from the children of `tree`: a missing
 * child (or one without "Value") keeps its default, Pitch 0, Timbre 0, Adv 40,
 * PitchOn 1, TimbreOn 1; a null tree gives all five defaults. Stores the
 * instance in *out and returns 1.
 *
 * SavePresetXml writes the five parameters into the first child of each name
 * (its "Value" attribute), appending a child for each name the element lacks;
 * nothing is removed or reordered. The children it creates are allocated by
 * the module and freed by the module's own delete when the host destroys the
 * tree (through the virtual destructor), so destroy the tree before
 * unloading the module. Returns 1 (also for a null tree, which writes
 * nothing). */
QUENLITH_API int InitializeXml(enXml* tree, CSettings** out);
QUENLITH_API int SavePresetXml(enXml* tree, CSettings* settings);

/* Builds the settings dialog as a child of `parentWindow` (an HWND) and
 * returns its window handle, or 0. The handle is pointer-sized (an int on
 * 32-bit builds). On Linux there is no window system for this interface and
 * the call returns 0. */
QUENLITH_API intptr_t CreateSettingsWindow(void* parentWindow, CSettings* settings);

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(PlugInInfoRecord) == 24, "PlugInInfoRecord layout");
static_assert(offsetof(PlugInInfoRecord, name) == 8, "PlugInInfoRecord layout");
static_assert(offsetof(PlugInInfoRecord, vendor) == 12, "PlugInInfoRecord layout");
static_assert(offsetof(PlugInInfoRecord, word4) == 16, "PlugInInfoRecord layout");
static_assert(offsetof(PlugInInfoRecord, word5) == 20, "PlugInInfoRecord layout");
static_assert(sizeof(ChannelBufferSet) == 40, "ChannelBufferSet layout");
static_assert(offsetof(ChannelBufferSet, channelsBegin) == 16, "ChannelBufferSet layout");
static_assert(offsetof(ChannelBufferSet, channelsEnd) == 20, "ChannelBufferSet layout");
static_assert(offsetof(ChannelBufferSet, length) == 28, "ChannelBufferSet layout");
static_assert(offsetof(ChannelBufferSet, produced) == 32, "ChannelBufferSet layout");
static_assert(offsetof(ChannelBufferSet, spare) == 36, "ChannelBufferSet layout");
#else
static_assert(sizeof(PlugInInfoRecord) == 32, "PlugInInfoRecord layout");
static_assert(offsetof(PlugInInfoRecord, name) == 8, "PlugInInfoRecord layout");
static_assert(offsetof(PlugInInfoRecord, vendor) == 16, "PlugInInfoRecord layout");
static_assert(offsetof(PlugInInfoRecord, word4) == 24, "PlugInInfoRecord layout");
static_assert(offsetof(PlugInInfoRecord, word5) == 28, "PlugInInfoRecord layout");
static_assert(sizeof(ChannelBufferSet) == 72, "ChannelBufferSet layout");
static_assert(offsetof(ChannelBufferSet, channelsBegin) == 32, "ChannelBufferSet layout");
static_assert(offsetof(ChannelBufferSet, channelsEnd) == 40, "ChannelBufferSet layout");
static_assert(offsetof(ChannelBufferSet, channelsCapacityEnd) == 48, "ChannelBufferSet layout");
static_assert(offsetof(ChannelBufferSet, length) == 56, "ChannelBufferSet layout");
static_assert(offsetof(ChannelBufferSet, produced) == 60, "ChannelBufferSet layout");
static_assert(offsetof(ChannelBufferSet, spare) == 64, "ChannelBufferSet layout");
#endif
static_assert(sizeof(QuenlithWaveFormat) == 18, "WAVEFORMATEX layout");
static_assert(offsetof(QuenlithWaveFormat, nChannels) == 2, "WAVEFORMATEX layout");
static_assert(offsetof(QuenlithWaveFormat, nSamplesPerSec) == 4, "WAVEFORMATEX layout");
#endif

#endif /* QUENLITH_HOST_H */
