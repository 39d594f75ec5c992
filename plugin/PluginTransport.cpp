#include "plugin/PluginTransport.h"

#include <algorithm>
#include <cmath>
#include <limits>

using Steinberg::Vst::ProcessContext;

namespace Korvane::Vst3 {

namespace {

// Host values outside these ranges (infinite, NaN, absurd) count as missing.
bool UsableTempo(double tempo) { return std::isfinite(tempo) && tempo >= 1.0 && tempo <= 1000.0; }
bool UsableSampleRate(double rate) { return std::isfinite(rate) && rate >= 1000.0 && rate <= 1536000.0; }
bool UsablePosition(double beat) { return std::isfinite(beat) && std::fabs(beat) <= 1e9; }

// Ticks per quarter note hosts state their positions in, coarsest first.
constexpr double kTicksPerQuarter[] = {480.0, 960.0, 1920.0, 3840.0, 7680.0, 15360.0};
constexpr int kTickCount = static_cast<int>(std::size(kTicksPerQuarter));

// Beats two estimates of one position may differ by for sums of block lengths in doubles.
constexpr double kSlack = 1e-9;

bool OnTick(double beat, double ticksPerQuarter) {
    const double ticks = beat * ticksPerQuarter;
    return std::fabs(ticks - std::nearbyint(ticks)) <= 1e-4;
}

double TickBeats(const TransportMemory& memory) {
    return memory.tick < kTickCount ? 1.0 / kTicksPerQuarter[memory.tick] : 0.0;
}

struct Range {
    double low = 0.0;
    double high = 0.0;
    bool Empty() const { return low > high + kSlack; }
};

Range Intersect(Range a, Range b) { return {std::max(a.low, b.low), std::min(a.high, b.high)}; }

// Where the true position lies when the host states `stated`: a tick above it when it floors,
// half a tick either side when it rounds to the nearest.
Range FloorRange(double stated, double tick) { return {stated, stated + tick}; }
Range NearestRange(double stated, double tick) { return {stated - tick / 2, stated + tick / 2}; }
Range StatedRange(const TransportMemory& memory, double stated) {
    const double tick = TickBeats(memory);
    const Range floored = FloorRange(stated, tick);
    const Range nearest = NearestRange(stated, tick);
    if (!memory.mayFloor) return nearest;
    if (!memory.mayRoundToNearest) return floored;
    return {nearest.low, floored.high};
}

// How far the host's position may fall behind the carried one, beyond its rounding, before it is
// a jump back: twice the coarsest rounding hosts commonly use (2/480 quarter note), four samples
// at least.
double JumpLimit(double beatsPerSample) { return 2.0 * std::max(1.0 / 480.0, 2.0 * beatsPerSample); }

// The first point of a grid at or after `from`.
double OnGridFrom(double from, double grid) { return std::ceil(from / grid - kSlack) * grid; }

// Grids tempo maps, loops and locates lie on, coarsest first: a beat down to a sixteenth.
constexpr double kGrids[] = {1.0, 0.5, 0.25};

void LearnTick(TransportMemory& memory, double stated) {
    while (memory.tick < kTickCount && !OnTick(stated, kTicksPerQuarter[memory.tick])) ++memory.tick;
}

// The tempo of a host that states none, from its successive positions: the mean since an anchor,
// which moves to the previous block when that block's advance left the mean by more than the
// rounding of two positions.
void MeasureTempo(TransportMemory& memory, double stated, double sampleRate) {
    // A start's position may be exact where the later ones are floored: measured from it, the
    // tempo would come out short by the rounding for as long as the anchor stays.
    if (memory.anchorAtStart && memory.anchorSamples > 0.0) {
        memory.anchorBeat = memory.previousStated;
        memory.anchorSamples = 0.0;
        memory.anchorAtStart = false;
    }
    if (memory.measuredValid) {
        const double predicted = memory.previousStated + memory.previousSamples * memory.measuredBeatsPerSample;
        if (std::fabs(stated - predicted) > 2.0 * TickBeats(memory) + kSlack) {
            memory.anchorBeat = memory.previousStated;
            memory.anchorSamples = 0.0;
        }
    }
    const double since = memory.anchorSamples + memory.previousSamples;
    const double beatsPerSample = since > 0.0 ? (stated - memory.anchorBeat) / since : 0.0;
    memory.measuredValid = memory.anchorValid && UsableTempo(beatsPerSample * sampleRate * 60.0);
    memory.measuredBeatsPerSample = memory.measuredValid ? beatsPerSample : 0.0;
}

// Tempo maps change tempo on a beat or a fraction of one: the coarsest such point, down to a
// sixteenth, inside the previous block whose change there gives a start the positions allow.
bool TempoChangeOnGrid(const TransportMemory& memory, double beatsPerSample, Range possible, double& start) {
    const double from = memory.previousStart;
    const double to = from + memory.previousSamples * memory.previousBeatsPerSample;
    for (const double grid : kGrids) {
        const double at = OnGridFrom(from, grid);
        if (at >= to) continue;
        const double samplesBefore = (at - from) / memory.previousBeatsPerSample;
        const double candidate = at + (memory.previousSamples - samplesBefore) * beatsPerSample;
        if (candidate >= possible.low - kSlack && candidate <= possible.high + kSlack) {
            start = candidate;
            return true;
        }
    }
    return false;
}

// Where a jump back lands. The host's position is its block's first sample's, to its rounding and
// to the sample (the host's loop or locate point lies between two samples): within that, the
// loop's start when the host states its loop, else the coarsest grid point. False when neither
// lies there.
bool LandingBeat(const TransportMemory& memory, const ProcessContext& context, double stated, double beatsPerSample,
                 double& landing) {
    Range range = StatedRange(memory, stated);
    range.low -= beatsPerSample;
    range.high += beatsPerSample;
    if ((context.state & ProcessContext::kCycleActive) && UsablePosition(context.cycleStartMusic) &&
        context.cycleStartMusic >= range.low && context.cycleStartMusic <= range.high) {
        landing = context.cycleStartMusic;
        return true;
    }
    for (const double grid : kGrids) {
        landing = OnGridFrom(range.low, grid);
        if (landing <= range.high) return true;
    }
    return false;
}

void Anchor(TransportMemory& memory, double stated, bool atStart) {
    memory.anchorAtStart = atStart;
    memory.anchorValid = true;
    memory.anchorBeat = stated;
    memory.anchorSamples = 0.0;
}

}  // namespace

TransportBlock JudgeTransport(TransportMemory& memory, const ProcessContext* context, int32_t numSamples,
                              double fallbackSampleRate) {
    TransportBlock block;
    BlockTiming& timing = block.timing;
    const bool tempoFlagged = context && (context->state & ProcessContext::kTempoValid);
    timing.sampleRate = context && UsableSampleRate(context->sampleRate) ? context->sampleRate
                        : UsableSampleRate(fallbackSampleRate)           ? fallbackSampleRate
                                                                         : 44100.0;
    const bool positionValid = context && (context->state & ProcessContext::kProjectTimeMusicValid) &&
                               UsablePosition(context->projectTimeMusic);
    const bool playing = context && (context->state & ProcessContext::kPlaying);
    timing.numSamples = std::max<int32_t>(numSamples, 0);
    const double stated = positionValid ? context->projectTimeMusic : memory.lastBlockEndBeat;
    const bool continuing = playing && positionValid && memory.continuing;
    // A block stating an unusable tempo among usable ones keeps the last: a glitch of the host's,
    // not a tempo to measure.
    const bool tempoUsable = tempoFlagged && UsableTempo(context->tempo);
    const bool tempoStated = tempoUsable || (tempoFlagged && continuing && memory.previousTempoStated);
    const double statedTempo = tempoUsable ? context->tempo : memory.statedTempo;

    if (playing && positionValid) LearnTick(memory, stated);
    if (!tempoStated && continuing) {
        MeasureTempo(memory, stated, timing.sampleRate);
    } else {
        memory.measuredValid = false;
    }
    const bool tempoKnown = tempoStated || memory.measuredValid;
    timing.tempo = tempoStated            ? statedTempo
                   : memory.measuredValid ? memory.measuredBeatsPerSample * timing.sampleRate * 60.0
                                          : 120.0;
    timing.beatsPerSample = tempoStated || !memory.measuredValid ? timing.tempo / (timing.sampleRate * 60.0)
                                                                 : memory.measuredBeatsPerSample;

    bool jumpedBack = false;
    bool anchored = true;  // the block starts where the host says, its true start taken to be there
    double start = stated;
    Range possible{stated, stated};
    if (continuing) {
        const double limit = JumpLimit(timing.beatsPerSample);
        const double slower = std::min(memory.previousBeatsPerSample, timing.beatsPerSample);
        const double faster = std::max(memory.previousBeatsPerSample, timing.beatsPerSample);
        const double samples = memory.previousSamples;
        // The previous block at either tempo: its own, or this one's from its first sample on.
        const double carriedHigh = memory.previousStart + samples * faster;
        // Back beyond the limit wherever the rounding hides the true positions.
        const double statedHigh = StatedRange(memory, stated).high;
        const double carriedLowest = memory.earliest + samples * slower;
        if (tempoKnown ? statedHigh < carriedLowest - limit
                       : statedHigh < StatedRange(memory, memory.previousStated).low - limit) {
            jumpedBack = true;
        } else if (!tempoKnown || stated <= carriedHigh + limit) {
            anchored = false;
            const Range statedRange = StatedRange(memory, stated);
            const Range carried =
                tempoKnown ? Range{memory.earliest + samples * slower, memory.latest + samples * faster} : statedRange;
            // Which rounding the host uses shows where the carried range leaves only one.
            const double tick = TickBeats(memory);
            if (tick > 0.0 && slower == faster && memory.mayFloor && memory.mayRoundToNearest) {
                const bool floorFits = !Intersect(carried, FloorRange(stated, tick)).Empty();
                const bool nearestFits = !Intersect(carried, NearestRange(stated, tick)).Empty();
                if (floorFits != nearestFits) {
                    memory.mayFloor = floorFits;
                    memory.mayRoundToNearest = nearestFits;
                }
            }
            const Range narrowed = Intersect(carried, StatedRange(memory, stated));
            const double carriedStart = memory.previousStart + samples * memory.previousBeatsPerSample;
            double onGrid = 0.0;
            if (narrowed.Empty()) {
                // The host's time left the carried one (a tempo it did not state, a small locate):
                // the block starts on the host's side nearest to where the steps were.
                possible = StatedRange(memory, stated);
                start = std::clamp(carriedStart, possible.low, possible.high);
                memory.pinned = false;
            } else {
                possible = {narrowed.low, std::max(narrowed.low, narrowed.high)};
                if (tempoStated && memory.previousTempoStated && slower != faster &&
                    TempoChangeOnGrid(memory, timing.beatsPerSample, possible, onGrid)) {
                    start = onGrid;
                    memory.pinned = true;
                } else if (memory.pinned && carriedStart >= possible.low - kSlack &&
                           carriedStart <= possible.high + kSlack) {
                    start = carriedStart;
                } else {
                    // The middle of what is left, which later blocks narrow down.
                    start = (possible.low + possible.high) / 2;
                    memory.pinned = false;
                }
            }
        }
    }
    bool landed = false;
    if (jumpedBack) {
        landed = LandingBeat(memory, *context, stated, timing.beatsPerSample, start);
        if (landed) {
            possible = {start - timing.beatsPerSample, start + timing.beatsPerSample};
        } else {
            // Somewhere in the rounding; later blocks narrow it down.
            possible = StatedRange(memory, stated);
            start = (possible.low + possible.high) / 2;
        }
    }
    // While the host states its tempo, the anchor follows each block, so that a measurement
    // starts from the last one.
    const bool anchorHere = playing && positionValid && (anchored || jumpedBack || tempoStated);
    if (anchorHere) Anchor(memory, stated, anchored || jumpedBack);
    if (anchored || jumpedBack) memory.pinned = anchored || landed;
    memory.previousTempoStated = tempoStated;
    memory.statedTempo = tempoStated ? statedTempo : 0.0;

    timing.blockStartBeat = start;
    // At most a sample: a step no further than that from the block's end may wait for the next.
    timing.startSpread = std::min(possible.high - possible.low, timing.beatsPerSample);
    timing.blockEndBeat = start + timing.numSamples * timing.beatsPerSample;
    block.restart = playing && (jumpedBack || (memory.hadContext && !memory.wasPlaying));
    block.stopped = context && memory.wasPlaying && !playing;

    // A block ending where the loop ends, to its spread and a sample before it or half a sample
    // after it, ends at the loop's end: the host split its block there (at the sample nearest the
    // end), or goes back at the next one's start. A loop whose end lies further inside the block:
    // the host goes back to its start there; at its first sample where the block starts at the
    // loop's end (a host that goes back only inside a block states the end, or a hair before it).
    double endShift = 0.0;
    const double nearEnd = timing.startSpread + timing.beatsPerSample;
    const bool statesLoop = playing && positionValid && (context->state & ProcessContext::kCycleActive) &&
                            UsablePosition(context->cycleStartMusic) && UsablePosition(context->cycleEndMusic) &&
                            context->cycleEndMusic > context->cycleStartMusic &&
                            start < context->cycleEndMusic + nearEnd;
    if (statesLoop) {
        const double seamExact = (context->cycleEndMusic - start) / timing.beatsPerSample;
        const auto seam = static_cast<int32_t>(std::max<long long>(std::llround(seamExact), 0));
        const double past = timing.blockEndBeat - context->cycleEndMusic;
        if (past >= -nearEnd && past <= timing.startSpread + 0.5 * timing.beatsPerSample) {
            timing.blockEndBeat = context->cycleEndMusic;
        } else if (past > 0.0 && seam < timing.numSamples) {
            block.seam = true;
            block.seamSample = seam;
            block.seamRestartBeat = context->cycleStartMusic;
            endShift = context->cycleEndMusic - context->cycleStartMusic;
            BlockTiming& after = block.afterSeam;
            after = timing;
            after.firstSample = seam;
            after.numSamples = timing.numSamples - seam;
            after.blockStartBeat = start + seam * timing.beatsPerSample - endShift;
            after.blockEndBeat = timing.blockEndBeat - endShift;
            timing.numSamples = seam;
            timing.blockEndBeat = context->cycleEndMusic;
        }
    }

    const bool nextContinues = playing && positionValid;
    if (nextContinues && memory.anchorValid && !anchorHere) memory.anchorSamples += memory.previousSamples;
    memory.continuing = nextContinues;
    memory.previousStart = start - endShift;
    memory.previousStated = stated - endShift;
    memory.previousBeatsPerSample = timing.beatsPerSample;
    memory.previousSamples = std::max<int32_t>(numSamples, 0);
    // Past a seam the host's position lies a sample either way of the loop's length back: its
    // loop's start and end lie between two samples, and it may go back by whole samples.
    const double seamSpread = block.seam ? timing.beatsPerSample : 0.0;
    memory.earliest = possible.low - endShift - seamSpread;
    memory.latest = possible.high - endShift + seamSpread;
    if (endShift != 0.0 && memory.anchorValid) memory.anchorBeat -= endShift;
    memory.hadContext = context != nullptr;
    memory.wasPlaying = playing;
    memory.lastBlockEndBeat = start + memory.previousSamples * timing.beatsPerSample - endShift;
    return block;
}

const BlockTiming& TimingAtSample(const TransportBlock& block, int32_t sample) {
    return block.seam && sample >= block.seamSample ? block.afterSeam : block.timing;
}

}  // namespace Korvane::Vst3
