# End-to-end tests drive every built program over pipes.
