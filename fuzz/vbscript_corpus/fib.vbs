' Recursive fib(22).
Function Fib(n)
  If n < 2 Then
    Fib = n
  Else
    Fib = Fib(n - 1) + Fib(n - 2)
  End If
End Function
Dim t, r
t = Timer
r = Fib(22)
t = Timer - t
WScript.Echo "fib " & FormatNumber(t, 3, True, False, False) & " " & r
