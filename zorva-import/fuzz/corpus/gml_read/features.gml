graph [ directed 0 node [ id 1 label "AT&amp;T &#x4E2D;" data [ x 1 ] label "dup" ] node [ id "b" graphics [ x 1e5 y -inf ] ] edge [ source 1 target "b" id 7 graphics [ Line [ point [ x 1 ] ] ] ] ]
