# The VM lab's other client scenarios on the desktop: a redial after the server's pppd
# ends, and the wrong password's 691 over PPTP and plain L2TP within the dial check.
serverequests &
hands=$!
client vmlab redial
client stale wrongpassword,l2tpwrongpassword
endhands
