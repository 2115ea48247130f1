# Expected INI text of a default record, written out from the documented key order and defaults.
from collections import OrderedDict
T, F = "true", "false"
rows = []
def add(section, *pairs):
    for k, v in pairs:
        rows.append((section, k, v))

add("Console", ("Region", "Auto"), ("Enable8MBRAM", F))
add("Main", ("EmulationSpeed", "1"), ("FastForwardSpeed", "0"), ("TurboSpeed", "0"),
    ("SyncToHostRefreshRate", F), ("IncreaseTimerResolution", T), ("InhibitScreensaver", T), ("StartPaused", F),
    ("StartFullscreen", F), ("PauseOnFocusLoss", F), ("PauseOnControllerDisconnection", T), ("SaveStateOnExit", T),
    ("SaveCheckpoints", T), ("CreateSaveStateBackups", T), ("SaveStateCompression", "ZstDefault"),
    ("ConfirmPowerOff", T), ("EnableDiscordPresence", F), ("LoadDevicesFromSaveStates", F))
add("Console", ("EnableCheats", F))
add("Main", ("DisableAllEnhancements", F), ("RewindEnable", F), ("RewindFrequency", "0.5"), ("RewindSaveSlots", "10"),
    ("RunaheadFrameCount", "0"), ("AutomaticRunahead", F))
add("PINE", ("Enabled", F), ("Slot", "28011"))
add("CPU", ("ExecutionMode", "Recompiler"), ("OverclockEnable", F), ("OverclockNumerator", "1"),
    ("OverclockDenominator", "1"), ("RecompilerMemoryExceptions", F), ("RecompilerBlockLinking", T),
    ("RecompilerInterpreterFallback", T), ("RecompilerICache", F), ("FastmemMode", "MMap"))
add("GPU", ("Renderer", "Automatic"), ("Adapter", ""), ("ResolutionScale", "1"), ("Multisamples", "1"),
    ("UseDebugDevice", F), ("DisableShaderCache", F), ("DisableDualSourceBlend", F), ("DisableFramebufferFetch", F),
    ("DisableTextureBuffers", F), ("DisableTextureCopyToSelf", F), ("DisableMemoryImport", F),
    ("DisableRasterOrderViews", F), ("PerSampleShading", F), ("UseThread", T), ("UseHardwareThread", F),
    ("SoftwareFastRasterizer", F), ("ThreadedPresentation", F), ("UseSoftwareRendererForReadbacks", F),
    ("TrueColor", T), ("Debanding", F), ("ScaledDithering", T), ("ForceRoundTextureCoordinates", F),
    ("AccurateBlending", F), ("TextureFilter", "Nearest"), ("SpriteTextureFilter", ""), ("LineDetectMode", "Disabled"),
    ("DownsampleMode", "Disabled"), ("DownsampleScale", "1"), ("WireframeMode", "Disabled"),
    ("DisableInterlacing", T), ("ForceNTSCTimings", F), ("WidescreenHack", F), ("ChromaSmoothing24Bit", F),
    ("PGXPEnable", F), ("PGXPCulling", T), ("PGXPTextureCorrection", T), ("PGXPColorCorrection", F),
    ("PGXPVertexCache", F), ("PGXPCPU", F), ("PGXPPreserveProjFP", F), ("PGXPTolerance", "-1"),
    ("PGXPDepthBuffer", F), ("PGXPDisableOn2DPolygons", F), ("PGXPNormalizeDepth", F),
    ("PGXPDepthClearThreshold", "300"))
add("Display", ("DeinterlacingMode", "Adaptive"), ("CropMode", "Overscan"), ("ActiveStartOffset", "0"),
    ("ActiveEndOffset", "0"), ("LineStartOffset", "0"), ("LineEndOffset", "0"), ("Force4_3For24Bit", F),
    ("AspectRatio", "Auto (Game Native)"), ("Alignment", "Center"), ("Rotation", "Normal"), ("BorderOverlay", ""),
    ("Scaling", "BilinearSmooth"), ("OptimalFramePacing", F), ("PreFrameSleep", F),
    ("SkipPresentingDuplicateFrames", F), ("FrameSkip", T), ("BlackFrameInsertion", F), ("PreFrameSleepBuffer", "2"),
    ("VSync", F), ("DisableMailboxPresentation", T), ("RelaxedVSync", F), ("ExclusiveFullscreenControl", "Automatic"),
    ("ScreenshotMode", "ScreenResolution"), ("ScreenshotFormat", "PNG"), ("ScreenshotQuality", "85"),
    ("CustomAspectRatioNumerator", "0"), ("CustomAspectRatioDenominator", "0"), ("ShowOSDMessages", T),
    ("ShowFPS", F), ("ShowSpeed", F), ("ShowResolution", F), ("ShowLatencyStatistics", F), ("ShowGPUStatistics", F),
    ("ShowCPU", F), ("ShowGPU", F), ("ShowFrameTimes", F), ("ShowStatusIndicators", T), ("ShowInputs", F),
    ("ShowEnhancements", F), ("OSDScale", "100"), ("StretchVertically", F))
add("CDROM", ("ReadaheadSectors", "8"), ("MechaconVersion", "VC1A"), ("RegionCheck", F), ("LoadImageToRAM", F),
    ("FastForwardLoading", F), ("DisableSpeedupOnMDEC", F), ("LoadImagePatches", F), ("AutoDiscChange", T),
    ("MuteCDAudio", F), ("SubQSkew", F), ("ReadSpeedup", "2"), ("SeekSpeedup", "2"), ("MaxReadSpeedupCycles", "30000"),
    ("MaxSeekSpeedupCycles", "30000"))
add("Audio", ("Backend", "Cubeb"), ("Driver", ""), ("OutputDevice", ""),
    # stream parameters, in their own order
    ("StretchMode", "TimeStretch"), ("ExpansionMode", "Disabled"), ("BufferMS", "50"), ("OutputLatencyMS", "20"),
    ("OutputLatencyMinimal", F), ("StretchSequenceLengthMS", "30"), ("StretchSeekWindowMS", "20"),
    ("StretchOverlapMS", "10"), ("StretchUseQuickSeek", F), ("StretchUseAAFilter", F), ("ExpandBlockSize", "2048"),
    ("ExpandCircularWrap", "90"), ("ExpandShift", "0"), ("ExpandDepth", "1"), ("ExpandFocus", "0"),
    ("ExpandCenterImage", "1"), ("ExpandFrontSeparation", "1"), ("ExpandRearSeparation", "1"),
    ("ExpandLowCutoff", "40"), ("ExpandHighCutoff", "90"),
    ("OutputVolume", "100"), ("FastForwardVolume", "100"), ("OutputMuted", F))
add("Hacks", ("UseOldMDECRoutines", F), ("ExportSharedMemory", F), ("DMAMaxSliceTicks", "1000"),
    ("DMAHaltTicks", "100"), ("GPUMaxRunAhead", "512"))
add("PCDrv", ("Enabled", F), ("EnableWrites", F), ("Root", ""))
add("PIO", ("DeviceType", "None"), ("FlashImagePath", ""), ("FlashImageWriteEnable", F), ("SwitchActive", T))
add("BIOS", ("TTYLogging", F), ("PatchFastBoot", F))
for pad in range(1, 9):
    add("Pad%d" % pad, ("Type", "AnalogController" if pad == 1 else "None"))
add("MemoryCards", ("Card1Type", "PerGameTitle"), ("Card2Type", "None"), ("UsePlaylistTitle", T))
add("ControllerPorts", ("MultitapMode", "Disabled"))
add("Cheevos", ("Enabled", F), ("ChallengeMode", F), ("Notifications", T), ("LeaderboardNotifications", T),
    ("SoundEffects", T), ("Overlays", T), ("EncoreMode", F), ("SpectatorMode", F), ("UnofficialTestMode", F),
    ("UseFirstDiscFromPlaylist", T), ("UseRAIntegration", F), ("NotificationsDuration", "5"),
    ("LeaderboardsDuration", "10"))
add("Logging", ("LogLevel", "Info"), ("LogFilter", ""), ("LogTimestamps", T), ("LogToConsole", F),
    ("LogToDebug", F), ("LogToWindow", F), ("LogToFile", F))
add("Debug", ("ShowVRAM", F), ("DumpCPUToVRAMCopies", F), ("DumpVRAMToCPUCopies", F), ("ShowGPUState", F),
    ("ShowCDROMState", F), ("ShowSPUState", F), ("ShowTimersState", F), ("ShowMDECState", F), ("ShowDMAState", F))
add("TextureReplacements", ("EnableVRAMWriteReplacements", F), ("PreloadTextures", F), ("DumpVRAMWrites", F),
    ("DumpVRAMWriteForceAlphaChannel", T), ("DumpVRAMWriteWidthThreshold", "128"),
    ("DumpVRAMWriteHeightThreshold", "128"))

sections = OrderedDict()
for section, key, value in rows:
    sections.setdefault(section, []).append((key, value))

# The INI writer separates sections by two empty lines.
out = "\n\n".join("[%s]\n" % s + "".join("%s = %s\n" % kv for kv in kvs) for s, kvs in sections.items())
import sys
open(sys.argv[1], "w").write(out)
print(len(rows), "keys")
