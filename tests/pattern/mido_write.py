"""Writes a MIDI file the way another program would, with mido: format 1 at 240 ticks per
quarter note, tempo and time signature in a track of their own, and notes that the grid cannot
all keep (two on one step, one on channel 2, a velocity between two list values)."""
import sys

import mido

midi = mido.MidiFile(type=1, ticks_per_beat=240)
conductor = mido.MidiTrack()
conductor.append(mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(100), time=0))
conductor.append(mido.MetaMessage("time_signature", numerator=4, denominator=4, time=0))
midi.tracks.append(conductor)

# Absolute ticks; a sixteenth is 60 ticks, and at 100 BPM a tick is 2.5 ms.
events = [
    (0, mido.Message("note_on", channel=0, note=60, velocity=100)),  # step 0
    (0, mido.Message("note_on", channel=0, note=64, velocity=64)),  # also step 0
    (60, mido.Message("note_on", channel=1, note=67, velocity=64)),  # step 1, channel 2
    (120, mido.Message("note_on", channel=0, note=62, velocity=80)),  # step 2
    (180, mido.Message("note_off", channel=1, note=67, velocity=64)),
    (240, mido.Message("note_off", channel=0, note=60, velocity=64)),  # 600 ms
    (240, mido.Message("note_off", channel=0, note=64, velocity=64)),
    (240, mido.Message("note_off", channel=0, note=62, velocity=64)),  # 300 ms
]
notes = mido.MidiTrack()
tick = 0
for at, message in events:
    notes.append(message.copy(time=at - tick))
    tick = at
midi.tracks.append(notes)
midi.save(sys.argv[1])
