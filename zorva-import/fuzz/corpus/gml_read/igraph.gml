Creator "igraph version 0.10.4 Wed Dec 16 21:00:00 2026"
Version 1
graph
[
  directed 1
  node
  [
    id 1
    label "Ada"
    color "#ff0000"
    graphics
    [
      x 0.5
      y 1.5
      w 10
      type "ellipse"
    ]
  ]
  node
  [
    id 2
    label "Bo"
    color "#00ff00"
    graphics
    [
      x -2
      y 3.25
    ]
  ]
  node
  [
    id 3
    label "Cy"
    color "#0000ff"
    graphics
    [
      x 4
      y 0
    ]
  ]
  edge
  [
    source 1
    target 2
    weight 1.5
  ]
  edge
  [
    source 2
    target 3
    weight 2
  ]
]
