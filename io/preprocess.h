// Co-adding of a transferred DMA block, the auxiliary channels, and the
// boxcar smoothing of a measured spectrum.
//
// PreProcessData turns the block in BigBuffer into per-laser sums: the
// co-added spectra (moved into measuredSpectra), the ring-down tails summed
// in groups, and the means of the auxiliary channels, which go to the
// pressure and temperature sensors as voltages. It then advances the
// acquisition state and re-arms the DMA for the next block, so the board
// acquires while the rest of the cycle fits the spectra.
#pragma once

struct VRELDAQType;
struct VRELDataType;

// The instructions the pass over the block runs on: the processor's baseline
// (SSE2 on x86-64), or AVX2 where the processor has it. Both give the same
// sums.
enum class BlockSumForm { Plain, Avx2 };

// Whether this processor runs the form.
bool BlockSumFormRuns(BlockSumForm form);
// The fastest form this processor runs.
BlockSumForm FastestBlockSumForm();

// 0 after a block; -1 (and nothing else done) when spectraPerScan is not one
// of 1, 2, 4, 8, 16, 32. Called by the measurement cycle in state 3 (or 2).
// Sums the block in the fastest form the processor runs.
int PreProcessData(VRELDAQType* pS, VRELDataType* pD);
// The same in the given form (the plain form where the processor lacks it).
int PreProcessData(VRELDAQType* pS, VRELDataType* pD, BlockSumForm form);

// The auxiliary block means of positions 0..5 as sensor voltages: position 0
// the cell pressure input, positions 1..5 the temperature inputs 1..5.
void ConvertAltChanData(VRELDAQType* pS, VRELDataType* pD);

// Moving-average smoothing of one laser's measured spectrum over its fourth
// region; the smoothed points are also copied into detectorSpectra.
void Boxcar_Filter(VRELDAQType* pS, VRELDataType* pD, int laser);

// The ring-down group size a block of `spectra` spectra uses for the setting
// `groupScans`: lowered to the block size, made even, at least 2.
int RingDownGroupSize(int groupScans, int spectra);
