# Praat's "Change gender" (PSOLA) as a peer of the quality benchmark: the
# pitch median times the pitch factor, the formants moved by the formant
# factor, the pitch range and the duration kept.
#
#   praat --run change_gender.praat IN.wav OUT.wav PITCH FORMANTS
form Change gender
    sentence Input
    sentence Output
    real Factor 1.5
    real Formants 1.0
endform
sound = Read from file: input$
pitch = To Pitch: 0, 75, 600
median = Get quantile: 0, 0, 0.5, "Hertz"
selectObject: sound
changed = Change gender: 75, 600, formants, median * factor, 1.0, 1.0
# The inputs reach above full scale; the measures take no notice of level.
Multiply: 0.25
Save as 32-bit WAV file: output$
