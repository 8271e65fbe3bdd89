' A heating controller as users write them: a class per zone, readings in a dictionary.
Option Explicit

Class Zone
  Private name_, target_, readings_

  Private Sub Class_Initialize
    Set readings_ = CreateObject("Scripting.Dictionary")
    target_ = 20
  End Sub

  Public Property Get Name : Name = name_ : End Property
  Public Property Let Name(value) : name_ = value : End Property
  Public Property Get Target : Target = target_ : End Property
  Public Property Let Target(value)
    If value < 5 Or value > 30 Then Err.Raise vbObjectError + 1, "Zone", "Target out of range"
    target_ = value
  End Property

  Public Sub AddReading(stamp, celsius)
    readings_(stamp) = celsius
  End Sub

  Public Function Average()
    Dim key, total
    total = 0
    If readings_.Count = 0 Then Average = Null : Exit Function
    For Each key In readings_.Keys
      total = total + readings_(key)
    Next
    Average = Round(total / readings_.Count, 2)
  End Function

  Public Function Action()
    Dim avg : avg = Average()
    If IsNull(avg) Then
      Action = "unknown"
      Exit Function
    End If
    Select Case avg - target_
      Case Is < -1 : Action = "heat"
      Case -1 To 1 : Action = "hold"
      Case Else : Action = "cool"
    End Select
  End Function
End Class

Dim zones, z, i, names
Set zones = CreateObject("Scripting.Dictionary")
names = Array("Lounge", "Kitchen", "Attic")
For i = 0 To UBound(names)
  Set z = New Zone
  z.Name = names(i)
  zones.Add z.Name, z
Next

zones("Lounge").AddReading #1/5/2021 7:00:00 AM#, 17.5
zones("Lounge").AddReading #1/5/2021 7:05:00 AM#, 18.25
zones("Kitchen").AddReading #1/5/2021 7:00:00 AM#, 21
zones("Kitchen").Target = 21.5

On Error Resume Next
zones("Attic").Target = 40
WScript.Echo "Attic: " & Err.Description & " (" & (Err.Number - vbObjectError) & ")"
On Error GoTo 0

Dim key
For Each key In zones
  Set z = zones(key)
  WScript.Echo z.Name & ": avg=" & z.Average() & " target=" & z.Target & " -> " & z.Action()
Next
WScript.Echo "Zones: " & Join(zones.Keys, ", ")
WScript.Echo "Report at " & FormatDateTime(DateAdd("n", 90, #1/5/2021 7:00:00 AM#), vbLongTime)
